// Placed into an installed bin/ by the install test: prints where the
// program would take its shipped files from, then fills the program folder
// from there as the program does at its first start.
#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    std::printf("%s\n", qPrintable(qb::ShippedDataDir()));
    QStringList errors;
    const QString folder = qb::EnsureProgramFolder(&errors);
    std::printf("%s\n", qPrintable(folder));
    for (const QString &e : errors)
        std::fprintf(stderr, "%s\n", qPrintable(e));
    return errors.isEmpty() ? 0 : 1;
}
