// A medium's name in words for parameterised tests: dvd+rw gives DvdPlusRw,
// dvd-rw-ro DvdRwRo.
#pragma once

#include "Media.h"

#include <cctype>
#include <string>

namespace qbtest {

inline std::string MediumWords(qb::vrec::MediumKind Kind) {
    std::string Name;
    bool Up = true;
    for (const char C : qb::vrec::mediumName(Kind)) {
        if (C == '+') Name += "Plus";
        if (!std::isalnum(static_cast<unsigned char>(C))) {
            Up = true;
            continue;
        }
        Name += Up ? static_cast<char>(std::toupper(static_cast<unsigned char>(C))) : C;
        Up = false;
    }
    return Name;
}

} // namespace qbtest
