// Fuzz target: reading a catalog from a disc.
//
// The reader must not crash, hang or exhaust memory on any text; what it
// accepts must write back to a text that reads to the same catalog and
// writes back to itself, and its checksum list and README must be made.
#include "Catalog.h"

#include <cstdlib>

using namespace qb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    TCatalogRead Read = ReadCatalog(QByteArrayView(Data, qsizetype(Size)));
    if (!Read) {
        if (Read.Error.isEmpty()) std::abort();
        return 0;
    }
    QByteArray Text = CatalogText(Read.Catalog);
    TCatalogRead Again = ReadCatalog(Text);
    if (!Again || CatalogText(Again.Catalog) != Text) std::abort();
    ChecksumListText(Read.Catalog);
    ReadmeText(Read.Catalog.Header);
    return 0;
}
