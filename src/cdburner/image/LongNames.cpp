/*
 * Gives each entry of one folder a Joliet name and an ISO 9660 name when its own name is too long
 * for Joliet or holds characters Joliet forbids. ShortenFolderNames first reserves the names that
 * need no change. Next, names that only need "_" in place of forbidden characters are mapped. Then
 * too-long names are cut and tagged with a hash of the whole name, and the counter is raised until
 * the result is free. Cuts never split a character: combining marks, joiner sequences and flag
 * pairs stay whole (kExtending, CutAllowed). Uniqueness is checked case-blind, through key sets
 * shared by the lambdas.
 */
#include "LongNames.h"

#include "NameRules.h"
#include "TextCodec.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <set>

namespace qb {

namespace {

// An inclusive range of code points. kExtending lists them ascending and without overlap, which
// the binary search in ExtendsCharacter depends on.
struct TRange {
    char32_t First, Last;
};

// Code points that continue the character before them: the combining
// marks (general categories Mn, Mc, Me) of Unicode 14, ZWNJ and ZWJ, the
// emoji skin tone modifiers and the tag characters.
constexpr TRange kExtending[] = {
    {0x0300, 0x036F},   {0x0483, 0x0489},   {0x0591, 0x05BD},   {0x05BF, 0x05BF},
    {0x05C1, 0x05C2},   {0x05C4, 0x05C5},   {0x05C7, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670},   {0x06D6, 0x06DC},   {0x06DF, 0x06E4},
    {0x06E7, 0x06E8},   {0x06EA, 0x06ED},   {0x0711, 0x0711},   {0x0730, 0x074A},
    {0x07A6, 0x07B0},   {0x07EB, 0x07F3},   {0x07FD, 0x07FD},   {0x0816, 0x0819},
    {0x081B, 0x0823},   {0x0825, 0x0827},   {0x0829, 0x082D},   {0x0859, 0x085B},
    {0x0898, 0x089F},   {0x08CA, 0x08E1},   {0x08E3, 0x0903},   {0x093A, 0x093C},
    {0x093E, 0x094F},   {0x0951, 0x0957},   {0x0962, 0x0963},   {0x0981, 0x0983},
    {0x09BC, 0x09BC},   {0x09BE, 0x09C4},   {0x09C7, 0x09C8},   {0x09CB, 0x09CD},
    {0x09D7, 0x09D7},   {0x09E2, 0x09E3},   {0x09FE, 0x09FE},   {0x0A01, 0x0A03},
    {0x0A3C, 0x0A3C},   {0x0A3E, 0x0A42},   {0x0A47, 0x0A48},   {0x0A4B, 0x0A4D},
    {0x0A51, 0x0A51},   {0x0A70, 0x0A71},   {0x0A75, 0x0A75},   {0x0A81, 0x0A83},
    {0x0ABC, 0x0ABC},   {0x0ABE, 0x0AC5},   {0x0AC7, 0x0AC9},   {0x0ACB, 0x0ACD},
    {0x0AE2, 0x0AE3},   {0x0AFA, 0x0AFF},   {0x0B01, 0x0B03},   {0x0B3C, 0x0B3C},
    {0x0B3E, 0x0B44},   {0x0B47, 0x0B48},   {0x0B4B, 0x0B4D},   {0x0B55, 0x0B57},
    {0x0B62, 0x0B63},   {0x0B82, 0x0B82},   {0x0BBE, 0x0BC2},   {0x0BC6, 0x0BC8},
    {0x0BCA, 0x0BCD},   {0x0BD7, 0x0BD7},   {0x0C00, 0x0C04},   {0x0C3C, 0x0C3C},
    {0x0C3E, 0x0C44},   {0x0C46, 0x0C48},   {0x0C4A, 0x0C4D},   {0x0C55, 0x0C56},
    {0x0C62, 0x0C63},   {0x0C81, 0x0C83},   {0x0CBC, 0x0CBC},   {0x0CBE, 0x0CC4},
    {0x0CC6, 0x0CC8},   {0x0CCA, 0x0CCD},   {0x0CD5, 0x0CD6},   {0x0CE2, 0x0CE3},
    {0x0D00, 0x0D03},   {0x0D3B, 0x0D3C},   {0x0D3E, 0x0D44},   {0x0D46, 0x0D48},
    {0x0D4A, 0x0D4D},   {0x0D57, 0x0D57},   {0x0D62, 0x0D63},   {0x0D81, 0x0D83},
    {0x0DCA, 0x0DCA},   {0x0DCF, 0x0DD4},   {0x0DD6, 0x0DD6},   {0x0DD8, 0x0DDF},
    {0x0DF2, 0x0DF3},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E47, 0x0E4E},
    {0x0EB1, 0x0EB1},   {0x0EB4, 0x0EBC},   {0x0EC8, 0x0ECD},   {0x0F18, 0x0F19},
    {0x0F35, 0x0F35},   {0x0F37, 0x0F37},   {0x0F39, 0x0F39},   {0x0F3E, 0x0F3F},
    {0x0F71, 0x0F84},   {0x0F86, 0x0F87},   {0x0F8D, 0x0F97},   {0x0F99, 0x0FBC},
    {0x0FC6, 0x0FC6},   {0x102B, 0x103E},   {0x1056, 0x1059},   {0x105E, 0x1060},
    {0x1062, 0x1064},   {0x1067, 0x106D},   {0x1071, 0x1074},   {0x1082, 0x108D},
    {0x108F, 0x108F},   {0x109A, 0x109D},   {0x135D, 0x135F},   {0x1712, 0x1715},
    {0x1732, 0x1734},   {0x1752, 0x1753},   {0x1772, 0x1773},   {0x17B4, 0x17D3},
    {0x17DD, 0x17DD},   {0x180B, 0x180D},   {0x180F, 0x180F},   {0x1885, 0x1886},
    {0x18A9, 0x18A9},   {0x1920, 0x192B},   {0x1930, 0x193B},   {0x1A17, 0x1A1B},
    {0x1A55, 0x1A5E},   {0x1A60, 0x1A7C},   {0x1A7F, 0x1A7F},   {0x1AB0, 0x1ACE},
    {0x1B00, 0x1B04},   {0x1B34, 0x1B44},   {0x1B6B, 0x1B73},   {0x1B80, 0x1B82},
    {0x1BA1, 0x1BAD},   {0x1BE6, 0x1BF3},   {0x1C24, 0x1C37},   {0x1CD0, 0x1CD2},
    {0x1CD4, 0x1CE8},   {0x1CED, 0x1CED},   {0x1CF4, 0x1CF4},   {0x1CF7, 0x1CF9},
    {0x1DC0, 0x1DFF},   {0x200C, 0x200D},   {0x20D0, 0x20F0},   {0x2CEF, 0x2CF1},
    {0x2D7F, 0x2D7F},   {0x2DE0, 0x2DFF},   {0x302A, 0x302F},   {0x3099, 0x309A},
    {0xA66F, 0xA672},   {0xA674, 0xA67D},   {0xA69E, 0xA69F},   {0xA6F0, 0xA6F1},
    {0xA802, 0xA802},   {0xA806, 0xA806},   {0xA80B, 0xA80B},   {0xA823, 0xA827},
    {0xA82C, 0xA82C},   {0xA880, 0xA881},   {0xA8B4, 0xA8C5},   {0xA8E0, 0xA8F1},
    {0xA8FF, 0xA8FF},   {0xA926, 0xA92D},   {0xA947, 0xA953},   {0xA980, 0xA983},
    {0xA9B3, 0xA9C0},   {0xA9E5, 0xA9E5},   {0xAA29, 0xAA36},   {0xAA43, 0xAA43},
    {0xAA4C, 0xAA4D},   {0xAA7B, 0xAA7D},   {0xAAB0, 0xAAB0},   {0xAAB2, 0xAAB4},
    {0xAAB7, 0xAAB8},   {0xAABE, 0xAABF},   {0xAAC1, 0xAAC1},   {0xAAEB, 0xAAEF},
    {0xAAF5, 0xAAF6},   {0xABE3, 0xABEA},   {0xABEC, 0xABED},   {0xFB1E, 0xFB1E},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F},   {0x101FD, 0x101FD}, {0x102E0, 0x102E0},
    {0x10376, 0x1037A}, {0x10A01, 0x10A03}, {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F},
    {0x10A38, 0x10A3A}, {0x10A3F, 0x10A3F}, {0x10AE5, 0x10AE6}, {0x10D24, 0x10D27},
    {0x10EAB, 0x10EAC}, {0x10F46, 0x10F50}, {0x10F82, 0x10F85}, {0x11000, 0x11002},
    {0x11038, 0x11046}, {0x11070, 0x11070}, {0x11073, 0x11074}, {0x1107F, 0x11082},
    {0x110B0, 0x110BA}, {0x110C2, 0x110C2}, {0x11100, 0x11102}, {0x11127, 0x11134},
    {0x11145, 0x11146}, {0x11173, 0x11173}, {0x11180, 0x11182}, {0x111B3, 0x111C0},
    {0x111C9, 0x111CC}, {0x111CE, 0x111CF}, {0x1122C, 0x11237}, {0x1123E, 0x1123E},
    {0x112DF, 0x112EA}, {0x11300, 0x11303}, {0x1133B, 0x1133C}, {0x1133E, 0x11344},
    {0x11347, 0x11348}, {0x1134B, 0x1134D}, {0x11357, 0x11357}, {0x11362, 0x11363},
    {0x11366, 0x1136C}, {0x11370, 0x11374}, {0x11435, 0x11446}, {0x1145E, 0x1145E},
    {0x114B0, 0x114C3}, {0x115AF, 0x115B5}, {0x115B8, 0x115C0}, {0x115DC, 0x115DD},
    {0x11630, 0x11640}, {0x116AB, 0x116B7}, {0x1171D, 0x1172B}, {0x1182C, 0x1183A},
    {0x11930, 0x11935}, {0x11937, 0x11938}, {0x1193B, 0x1193E}, {0x11940, 0x11940},
    {0x11942, 0x11943}, {0x119D1, 0x119D7}, {0x119DA, 0x119E0}, {0x119E4, 0x119E4},
    {0x11A01, 0x11A0A}, {0x11A33, 0x11A39}, {0x11A3B, 0x11A3E}, {0x11A47, 0x11A47},
    {0x11A51, 0x11A5B}, {0x11A8A, 0x11A99}, {0x11C2F, 0x11C36}, {0x11C38, 0x11C3F},
    {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6}, {0x11D31, 0x11D36}, {0x11D3A, 0x11D3A},
    {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D45}, {0x11D47, 0x11D47}, {0x11D8A, 0x11D8E},
    {0x11D90, 0x11D91}, {0x11D93, 0x11D97}, {0x11EF3, 0x11EF6}, {0x16AF0, 0x16AF4},
    {0x16B30, 0x16B36}, {0x16F4F, 0x16F4F}, {0x16F51, 0x16F87}, {0x16F8F, 0x16F92},
    {0x16FE4, 0x16FE4}, {0x16FF0, 0x16FF1}, {0x1BC9D, 0x1BC9E}, {0x1CF00, 0x1CF2D},
    {0x1CF30, 0x1CF46}, {0x1D165, 0x1D169}, {0x1D16D, 0x1D172}, {0x1D17B, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D242, 0x1D244}, {0x1DA00, 0x1DA36},
    {0x1DA3B, 0x1DA6C}, {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84}, {0x1DA9B, 0x1DA9F},
    {0x1DAA1, 0x1DAAF}, {0x1E000, 0x1E006}, {0x1E008, 0x1E018}, {0x1E01B, 0x1E021},
    {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E130, 0x1E136}, {0x1E2AE, 0x1E2AE},
    {0x1E2EC, 0x1E2EF}, {0x1E8D0, 0x1E8D6}, {0x1E944, 0x1E94A}, {0x1F3FB, 0x1F3FF},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Joins the characters on both sides of it. CutAllowed refuses a cut right after it, and
// kExtending refuses one right before it.
constexpr char32_t kZwj = 0x200D;

// Two of these in a row form one flag.
bool IsRegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// A code point above U+FFFF counts as a surrogate pair, e.g. U+1F600 takes 2 units.
size_t Utf16Units(char32_t c) {
    return c > 0xFFFF ? 2 : 1;
}

// Whether a name may be cut before cps[k].
bool CutAllowed(const std::vector<char32_t> &cps, size_t k) {
    // A cut at either end of the name splits nothing.
    if (k == 0 || k >= cps.size()) return true;
    if (ExtendsCharacter(cps[k]) || cps[k - 1] == kZwj) return false;
    // For four indicators, a cut at k=2 counts a run of 2 and is allowed. A cut at k=1 or k=3
    // counts 1 or 3 and would split a flag.
    if (IsRegionalIndicator(cps[k]) && IsRegionalIndicator(cps[k - 1])) {
        // Flags are pairs: cut only after an even run.
        size_t run = 0;
        for (size_t i = k; i > 0 && IsRegionalIndicator(cps[i - 1]); --i)
            ++run;
        return run % 2 == 0;
    }
    return true;
}

// The longest beginning of cps[0, end) within maxUnits UTF-16 units that
// ends between whole characters.
size_t CutPoint(const std::vector<char32_t> &cps, size_t end, size_t maxUnits) {
    // Takes code points while they fit, then steps back until the cut is allowed; the result may
    // be 0. For "a", "e", U+0301 within 2 units, k reaches 2, but U+0301 extends "e", so the cut
    // falls back to 1.
    size_t k = 0, units = 0;
    while (k < end && units + Utf16Units(cps[k]) <= maxUnits)
        units += Utf16Units(cps[k++]);
    while (k > 0 && !CutAllowed(cps, k))
        --k;
    return k;
}

// 64-bit FNV-1a over the name's bytes. The same name always gives the same tag, so a repeated
// layout names an entry the same way.
uint64_t Fnv1a(const std::string &s) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Writes the low 5×chars bits as base-32 digits, most significant first; higher bits are dropped.
// For example, v=37 with chars=2 gives "15" (1×32+5).
std::string Base32(uint64_t v, int chars) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string out(static_cast<size_t>(chars), '0');
    for (int i = chars - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = digits[v & 31];
        v >>= 5;
    }
    return out;
}

// The hash of attempt n: the whole name, then a counter when it clashed.
uint64_t AttemptHash(const std::string &name, int n) {
    // Attempt 0 hashes the bare name. A later attempt appends a NUL and the counter, so it cannot
    // equal the bare hash of a name that merely ends in digits.
    return Fnv1a(n == 0 ? name : name + '\0' + std::to_string(n));
}

// Where the extension's dot is among the code points, or npos: a dot that
// is not the first character, followed by 1 to 16 characters.
size_t ExtensionDot(const std::vector<char32_t> &cps) {
    // Only the last dot counts, and index 0 is never taken, so ".profile" has no extension.
    // "a.tar.gz" gives the dot at 5 with 2 characters after it. "name." or an ending longer than
    // 16 characters gives npos, and no earlier dot is tried.
    for (size_t i = cps.size(); i-- > 1;) {
        if (cps[i] != '.') continue;
        const size_t len = cps.size() - i - 1;
        return len >= 1 && len <= 16 ? i : std::string::npos;
    }
    return std::string::npos;
}

// Keeps only upper-case letters and digits. Lower-case letters are raised; everything else becomes
// "_".
char DChar(char32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
    return '_';
}

std::string JolietCandidate(const std::vector<char32_t> &cps, size_t dot, size_t maxChars,
                            uint64_t hash) {
    // Nine ASCII characters: "~" and the low 40 bits of the hash.
    const std::string tag = "~" + Base32(hash, 8);
    size_t extUnits = 0;
    const size_t stemEnd = dot == std::string::npos ? cps.size() : dot;
    for (size_t i = stemEnd; i < cps.size(); ++i)
        extUnits += Utf16Units(cps[i]);
    // The stem gets the room left after the tag and the extension with its dot. A limit of 64
    // units with ".txt" leaves 64 − 9 − 4 = 51 units.
    size_t cut = CutPoint(cps, stemEnd, maxChars - tag.size() - extUnits);
    // Windows drops trailing dots and spaces.
    while (cut > 0 && (cps[cut - 1] == '.' || cps[cut - 1] == ' ') && CutAllowed(cps, cut - 1))
        --cut;
    // Stem, tag, then the extension unchanged, e.g. "Very long report~0123ABCD.txt".
    std::string out = EncodeUtf8(
        std::vector<char32_t>(cps.begin(), cps.begin() + static_cast<std::ptrdiff_t>(cut)));
    out += tag;
    if (dot != std::string::npos)
        out += EncodeUtf8(
            std::vector<char32_t>(cps.begin() + static_cast<std::ptrdiff_t>(dot), cps.end()));
    return out;
}

// At most two d-characters of the stem, "_", five digits from the hash's top 24 bits, and up to
// three extension characters. For example, "report.html" gives "RE_" + 5 digits + ".HTM". The top
// bits keep this tag apart from the Joliet tag's low 40 bits.
std::string IsoCandidate(const std::vector<char32_t> &cps, size_t dot, uint64_t hash) {
    std::string out;
    const size_t stemEnd = dot == std::string::npos ? cps.size() : dot;
    for (size_t i = 0; i < stemEnd && out.size() < 2; ++i)
        out += DChar(cps[i]);
    out += '_';
    out += Base32(hash >> 40, 5);
    if (dot != std::string::npos) {
        std::string ext;
        for (size_t i = dot + 1; i < cps.size() && ext.size() < 3; ++i)
            ext += DChar(cps[i]);
        out += "." + ext;
    }
    return out;
}

// The name as Joliet records it (characters outside the Basic
// Multilingual Plane become "_"), ASCII letters upper-cased: two names with
// the same key would read as one in a case-blind reader.
std::string JolietKey(const std::string &name) {
    // A round trip through UCS-2 gives the name exactly as a Joliet reader sees it, so names that
    // differ only in characters lost there collide.
    return AsciiUpper(FromUcs2BE(ToUcs2BE(name)));
}

} // namespace

bool ExtendsCharacter(char32_t C) {
    // upper_bound finds the first range starting above C; only the range before it can hold C. For
    // 0x0301 that range is {0x0300, 0x036F}, which holds it. For 0x0400 the same range ends below
    // it, so the result is false.
    const auto *end = std::end(kExtending);
    const auto *it = std::upper_bound(std::begin(kExtending), end, C,
                                      [](char32_t c, const TRange &r) { return c < r.First; });
    return it != std::begin(kExtending) && C <= (it - 1)->Last;
}

bool JolietNameFits(const std::string &Name, bool IsDir) {
    // Folders and files have separate limits.
    return CharLength(Name) <= (IsDir ? JolietMaxDirChars : JolietMaxFileChars);
}

std::vector<TShortNames> ShortenFolderNames(const std::vector<TFolderName> &Entries) {
    // The out entries line up with Entries by index. The taken sets hold case-blind keys, so "a"
    // and "A" clash.
    std::vector<TShortNames> out(Entries.size());
    std::set<std::string> jolietTaken, isoTaken;
    std::vector<size_t> mapped, longOnes;
    // Ties fall back to the index. Sorted work makes each result depend on the names, not on the
    // order the entries come in.
    const auto byName = [&](size_t a, size_t b) {
        if (Entries[a].Name != Entries[b].Name) return Entries[a].Name < Entries[b].Name;
        return a < b;
    };
    // Unchanged names are reserved before any entry is shortened, so a generated name can never
    // take one of them.
    for (size_t i = 0; i < Entries.size(); ++i) {
        const TFolderName &e = Entries[i];
        if (!JolietNameFits(e.Name, e.IsDir)) {
            longOnes.push_back(i);
        } else if (JolietNameDiffers(e.Name)) {
            mapped.push_back(i);
        } else {
            out[i].Joliet = e.Name;
            out[i].Iso = e.IsoName;
            jolietTaken.insert(JolietKey(e.Name));
            isoTaken.insert(AsciiUpper(e.IsoName));
        }
    }
    // An ISO 9660 name of its own, unique in the folder.
    const auto hashedIso = [&](size_t i, const std::vector<char32_t> &cps, size_t dot) {
        // Loops until a name is free; each counter value gives a new hash.
        for (int n = 0;; ++n) {
            std::string name = IsoCandidate(cps, dot, AttemptHash(Entries[i].Name, n));
            if (isoTaken.insert(name).second) {
                out[i].Iso = std::move(name);
                return;
            }
        }
    };
    // A name that fits but holds characters Joliet forbids gets "_" in
    // their place, unless that name is taken: then it is shortened as a
    // long one is.  Its ISO 9660 name ("_" for those characters too) stays
    // unless another entry has it.
    std::vector<size_t> isoClashes;
    // Mapped names claim their "_" forms before any long name is tagged.
    std::sort(mapped.begin(), mapped.end(), byName);
    for (size_t i : mapped) {
        const TFolderName &e = Entries[i];
        std::string name = JolietName(e.Name);
        // When the "_" form clashes, the entry joins the long ones. This happens before longOnes
        // is sorted, so it takes its place in name order.
        if (!jolietTaken.insert(JolietKey(name)).second) {
            longOnes.push_back(i);
            continue;
        }
        out[i].Shortened = true;
        out[i].Joliet = std::move(name);
        // A clashing ISO name is left for the end, after the long names have taken theirs.
        if (isoTaken.insert(AsciiUpper(e.IsoName)).second)
            out[i].Iso = e.IsoName;
        else
            isoClashes.push_back(i);
    }
    std::sort(longOnes.begin(), longOnes.end(), byName);
    for (size_t i : longOnes) {
        const TFolderName &e = Entries[i];
        const std::vector<char32_t> cps = DecodeUtf8(e.Name);
        // Folder names are never split at a dot.
        const size_t dot = e.IsDir ? std::string::npos : ExtensionDot(cps);
        const size_t maxChars = e.IsDir ? JolietMaxDirChars : JolietMaxFileChars;
        out[i].Shortened = true;
        for (int n = 0;; ++n) {
            // As Joliet records it: "_" for the characters it forbids.
            std::string name =
                JolietName(JolietCandidate(cps, dot, maxChars, AttemptHash(e.Name, n)));
            // Only a key not yet taken is accepted, so every Joliet name of the folder stays
            // case-blind unique.
            if (jolietTaken.insert(JolietKey(name)).second) {
                out[i].Joliet = std::move(name);
                break;
            }
        }
        // A long name always gets a hashed ISO name, never its own.
        hashedIso(i, cps, dot);
    }
    // These names are hashed last, so they avoid every ISO name given above.
    for (size_t i : isoClashes) {
        const std::vector<char32_t> cps = DecodeUtf8(Entries[i].Name);
        hashedIso(i, cps, Entries[i].IsDir ? std::string::npos : ExtensionDot(cps));
    }
    return out;
}

} // namespace qb
