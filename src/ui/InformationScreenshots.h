// The screenshots of the session window, the log viewer, the hint window,
// the documents, the help viewer, the about box and the browser window.
#pragma once

namespace qb {

void RegisterInformationScreenshots();

} // namespace qb
