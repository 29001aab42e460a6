// Error of the store and of the management calls: one line for the user.
#pragma once

#include <stdexcept>
#include <string>

namespace qb::vrec {

class VrecError : public std::runtime_error {
public:
    explicit VrecError(const std::string &message) : std::runtime_error(message) {}
};

} // namespace qb::vrec
