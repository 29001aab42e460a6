#include "EntryRules.h"

#include "LongNames.h"
#include "NameRules.h"
#include "TextCodec.h"

namespace qb {

namespace {

std::string Num(size_t N) {
    return std::to_string(N);
}

// Why the name is too long for what the image carries, or empty when it is
// not.  A file without a "." gets one in the image (README becomes README.), which
// counts against the image's limit but not against Rock Ridge's, which keeps
// the name as it is.
std::string NameLengthReason(const std::string &Name, bool IsDir, const TNameRuleSet &Rules) {
    if (Rules.RockRidge) {
        if (Name.size() <= RockRidgeNameLimit) return {};
        return "the name is " + Num(Name.size()) + " bytes long; Rock Ridge takes at most " +
               Num(RockRidgeNameLimit);
    }
    // A folder's name is bounded by its directory records alone, which the
    // image checks when it creates the folder.
    if (IsDir) return {};
    const bool DotAdded = Name.find('.') == std::string::npos;
    if (CharLength(Name) + (DotAdded ? 1 : 0) < ImageNameLimit) return {};
    return "the name has " + Num(ImageNameLimit) + " characters or more";
}

TEntryVerdict LeftOut(TEntryVerdict V, TEntryRule Rule, std::string Reason) {
    V.Rule = Rule;
    V.Reason = std::move(Reason);
    return V;
}

} // namespace

size_t RuleLength(std::string_view Text) {
    size_t Units = 0;
    bool Ascii = true;
    for (char C : Text)
        if (static_cast<unsigned char>(C) >= 0x80) {
            Ascii = false;
            break;
        }
    if (Ascii) return Text.size();
    for (char32_t C : DecodeUtf8(Text))
        Units += C >= 0x10000 ? 2 : 1;
    return Units;
}

std::string JolietComponent(const std::string &Name) {
    std::string Out = JolietName(Name);
    for (char &C : Out)
        if (C == '\\') C = '_';
    return Out;
}

TEntryVerdict FolderVerdict(std::string_view FolderPath, const std::string &Name,
                            const TNameRuleSet &Rules) {
    TEntryVerdict V;
    V.FolderLength = RuleLength(FolderPath);
    V.NameLength = RuleLength(Name);
    if (std::string Problem = NameProblem(Name); !Problem.empty())
        return LeftOut(std::move(V), TEntryRule::NameProblem, std::move(Problem));
    if (Rules.PathLimits() && V.FolderLength > FolderPathLimit)
        return LeftOut(std::move(V), TEntryRule::FolderPathLength,
                       "the folder's path is " + Num(V.FolderLength) +
                           " characters long; the image takes at most " + Num(FolderPathLimit));
    if (std::string TooLong = NameLengthReason(Name, true, Rules); !TooLong.empty())
        return LeftOut(std::move(V), TEntryRule::NameLength, std::move(TooLong));
    V.Shortened = Rules.RockRidge && Rules.Joliet && !JolietNameFits(Name, true);
    return V;
}

TEntryVerdict FileVerdict(std::string_view FolderPath, const std::string &Name,
                          const TNameRuleSet &Rules) {
    TEntryVerdict V;
    V.FolderLength = RuleLength(FolderPath);
    V.NameLength = RuleLength(Name);
    const size_t Length = V.FolderLength + V.NameLength;
    if (Rules.PathLimits() && Length > FilePathLimit)
        return LeftOut(std::move(V), TEntryRule::FilePathLength,
                       "its path is " + Num(Length) + " characters long (folder " +
                           Num(V.FolderLength) + ", name " + Num(V.NameLength) +
                           "); the image takes at most " + Num(FilePathLimit));
    // Rock Ridge keeps such a name whole; Joliet and ISO 9660 get "_" in
    // place of those characters (the layout).
    if (!Rules.RockRidge && JolietComponent(Name) != Name)
        return LeftOut(std::move(V), TEntryRule::JolietCharacter,
                       "the name holds a character Joliet cannot hold (* / : ; ? \\)");
    if (std::string Problem = NameProblem(Name); !Problem.empty())
        return LeftOut(std::move(V), TEntryRule::NameProblem, std::move(Problem));
    if (std::string TooLong = NameLengthReason(Name, false, Rules); !TooLong.empty())
        return LeftOut(std::move(V), TEntryRule::NameLength, std::move(TooLong));
    const bool DotAdded = Name.find('.') == std::string::npos;
    V.Shortened =
        Rules.RockRidge && Rules.Joliet && !JolietNameFits(DotAdded ? Name + '.' : Name, false);
    return V;
}

} // namespace qb
