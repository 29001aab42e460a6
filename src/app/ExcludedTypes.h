// The backup run's excluded file types: which files a folder walk leaves out.
#pragma once

#include <QString>
#include <QStringList>

namespace qb {

// The extension of a file name with its full stop ("x.tmp" -> ".tmp",
// "README" -> "", ".bashrc" -> ".bashrc").
QString FileExtension(const QString &FileName);
// The backup run's rule: Types already lower-cased, the extension
// lower-cased before comparing.  A file without an extension is never
// excluded: a blank line of the list would otherwise take out every README
// and Makefile.
bool IsExcludedTypeLower(const QString &FileName, const QStringList &LowerTypes);

} // namespace qb
