// Seeds for the catalog fuzzer: catalogs as the writer makes them, one
// with names that need every escape, one of a plain burn, one empty.
//
// Usage: make_catalog_seeds DIR
#include "Catalog.h"

#include <QFile>

using namespace qb;

namespace {

// Writes Text to Path and exits the whole program with status 1 when the file cannot be opened or
// fewer bytes than Text holds are written.
void Save(const QString &Path, const QByteArray &Text) {
    QFile F(Path);
    if (!F.open(QIODevice::WriteOnly) || F.write(Text) != Text.size()) std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const QString Dir = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    // Every seed uses this one fixed moment with a one-hour UTC offset, so the corpus comes out
    // byte for byte the same on each run.
    const QDateTime When(QDate(2026, 12, 13), QTime(10, 20, 30), Qt::OffsetFromUTC, 3600);

    TCatalog Full;
    Full.Header = {QStringLiteral("Office_00003"), 3, When, QStringLiteral("Office"), 123456};
    // Tab, newline, backslash, carriage return and multi-byte UTF-8 characters, so the writer's
    // escaping is exercised on paths.
    const QStringList Names = {QStringLiteral("a.txt"), QStringLiteral("tab\there"),
                               QStringLiteral("new\nline\\back\rslash"),
                               QStringLiteral("ümlaut 😀")};
    for (qsizetype I = 0; I < Names.size(); ++I)
        Full.Files.append({QStringLiteral("/home/alice/") + Names[I], I * 1000,
                           When.addDays(-I).toOffsetFromUtc(int(I) * -1800), Sha256Of(&I, sizeof I),
                           uint32_t(123500 + I), int(1 + I % 2)});
    Full.LeftOut.append(
        {QStringLiteral("/home/alice/big.iso"), false, QStringLiteral("too large")});
    // The tab in the reason exercises escaping in left-out entries too.
    Full.LeftOut.append(
        {QStringLiteral("/home/alice/cache"), true, QStringLiteral("excluded\tby the project")});
    Save(Dir + QStringLiteral("full"), CatalogText(Full));

    TCatalog Plain;
    // Empty strings and a zero in the header check that blank fields survive writing.
    Plain.Header = {QString(), 1, When, QString(), 0};
    Plain.Files.append({QStringLiteral("/x"), 0, When, Sha256Of("", 0), 30, 1});
    Save(Dir + QStringLiteral("plain"), CatalogText(Plain));

    TCatalog Empty;
    Empty.Header = {QStringLiteral("E_00001"), 1, When, QStringLiteral("E"), 16};
    Save(Dir + QStringLiteral("empty"), CatalogText(Empty));
    return 0;
}
