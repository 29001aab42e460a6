// The history windows' pictures for `make screenshots`.
#pragma once

namespace qb {
void RegisterHistoryScreenshots();
}
