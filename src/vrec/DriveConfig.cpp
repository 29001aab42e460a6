/*
 * Reads and writes a drive's drive.conf, turns speed multiples into kB/s and handles the
 * adapter:target:lun address text. toFile and fromFile use the same keys and spellings, so a saved
 * config loads back the same way. A key missing from the file falls back to a default, which is
 * not always the struct's own. Any value that cannot be parsed throws VrecError naming the key.
 * The capability queries all work from the media list.
 */
#include "DriveConfig.h"

#include "VrecError.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace qb::vrec {

namespace {

std::string joinSpeeds(const std::vector<uint16_t> &v) {
    std::string out;
    // Puts a comma before every item except the first, so {48, 16} becomes "48,16" and an empty
    // list becomes "".
    for (uint16_t x : v)
        out += (out.empty() ? "" : ",") + std::to_string(x);
    return out;
}

std::vector<std::string> splitComma(const std::string &s) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    // Empty items are dropped, so "8,,4," yields {"8","4"} and an empty string yields no items.
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

std::vector<uint16_t> parseSpeeds(const std::string &s, const std::string &key) {
    std::vector<uint16_t> out;
    for (const std::string &item : splitComma(s)) {
        try {
            int v = std::stoi(item);
            // Accepts only 1 to 200. Anything stoi rejects, and anything outside that range, ends
            // up in the same VrecError naming the key.
            if (v <= 0 || v > 200) throw std::out_of_range("speed");
            out.push_back(static_cast<uint16_t>(v));
        } catch (const std::exception &) {
            throw VrecError("drive.conf: bad speed '" + item + "' in " + key);
        }
    }
    // Sorting through reverse iterators gives descending order, so "8,48,16" becomes {48,16,8},
    // fastest first. Duplicates are kept.
    std::sort(out.rbegin(), out.rend());
    return out;
}

} // namespace

uint32_t cdKbps(uint16_t x) {
    // Multiplies before dividing, in 32-bit arithmetic. For 48x: 48 × 1764 = 84672, divided by 10
    // is 8467 kB/s. The fraction is dropped.
    return static_cast<uint32_t>(x) * 1764u / 10u;
}
uint32_t dvdKbps(uint16_t x) {
    return static_cast<uint32_t>(x) * 1385u;
}
uint32_t bdKbps(uint16_t x) {
    return static_cast<uint32_t>(x) * 4495u;
}
uint32_t familyKbps(MediumFamily family, uint16_t x) {
    switch (family) {
    case MediumFamily::Cd:
        return cdKbps(x);
    case MediumFamily::Dvd:
        return dvdKbps(x);
    case MediumFamily::Bd:
        return bdKbps(x);
    }
    // Reached only for a value outside the three enumerators.
    return 0;
}

std::string addressText(const ScsiAddress &a) {
    return std::to_string(a.adapter) + ":" + std::to_string(a.target) + ":" + std::to_string(a.lun);
}

bool parseAddress(const std::string &text, ScsiAddress &out) {
    unsigned a = 0, t = 0, l = 0;
    char c1 = 0, c2 = 0;
    std::istringstream in(text);
    // Reading must yield three numbers separated by ':'. For "0:1:0" that gives a=0, t=1, l=0.
    if (!(in >> a >> c1 >> t >> c2 >> l) || c1 != ':' || c2 != ':') return false;
    // Any text after the LUN, even a space, is rejected. Ranges are adapter and target 0..255, LUN
    // 0..7. On failure `out` is left untouched.
    if (in.peek() != EOF || a > 255 || t > 255 || l > 7) return false;
    out = {static_cast<uint8_t>(a), static_cast<uint8_t>(t), static_cast<uint8_t>(l)};
    return true;
}

bool DriveConfig::accepts(MediumKind kind) const {
    return std::find(media.begin(), media.end(), kind) != media.end();
}

KeyValueFile DriveConfig::toFile() const {
    KeyValueFile f;
    f.comment("virtual recorder: identity and capabilities (edit with care)");
    f.set("name", name);
    f.set("address", addressText(address));
    f.set("peripheral", std::to_string(peripheral));
    f.set("vendor", vendor);
    f.set("product", product);
    f.set("revision", revision);
    f.set("serial", serial);
    std::string m;
    for (MediumKind k : media)
        m += (m.empty() ? "" : ",") + std::string(mediumName(k));
    f.set("media", m);
    f.set("test_write", testWrite ? 1 : 0);
    f.set("underrun_protection", underrunProtection ? 1 : 0);
    f.set("buffer_kib", bufferKiB);
    f.set("cd_write_speeds", joinSpeeds(cdWriteSpeeds));
    f.set("cd_read_speed", cdReadSpeed);
    f.set("dvd_write_speeds", joinSpeeds(dvdWriteSpeeds));
    f.set("dvd_read_speed", dvdReadSpeed);
    f.set("bd_write_speeds", joinSpeeds(bdWriteSpeeds));
    f.set("bd_read_speed", bdReadSpeed);
    // Any layout other than the first two is written as short-header. These three spellings are
    // the only ones fromFile accepts.
    f.set("mode_page_layout", modePageLayout == ModePageLayout::Standard ? "standard"
                              : modePageLayout == ModePageLayout::BlockDescriptor
                                  ? "block-descriptor"
                                  : "short-header");
    std::string ops;
    for (uint8_t op : unsupportedOpcodes) {
        char hex[8];
        // Each opcode is written as two upper-case hex digits. The set is ordered, so the list
        // comes out ascending, for example "A1,BB".
        std::snprintf(hex, sizeof hex, "%02X", op);
        ops += (ops.empty() ? "" : ",") + std::string(hex);
    }
    f.set("unsupported_commands", ops);
    return f;
}

DriveConfig DriveConfig::fromFile(const KeyValueFile &f) {
    DriveConfig c;
    c.name = f.text("name", c.name);
    // With no address key, the default address text is parsed instead, so only a present but
    // malformed value throws.
    if (!parseAddress(f.text("address", addressText(c.address)), c.address))
        throw VrecError("drive.conf: bad address '" + f.text("address") + "'");
    c.peripheral = static_cast<uint8_t>(f.number("peripheral", c.peripheral));
    c.vendor = f.text("vendor", c.vendor);
    c.product = f.text("product", c.product);
    c.revision = f.text("revision", c.revision);
    c.serial = f.text("serial", c.serial);
    // Clears the list first so that the file's media replace, rather than add to, any the struct
    // held. Without a media key, the drive takes CD-R and CD-RW.
    c.media.clear();
    for (const std::string &m : splitComma(f.text("media", "cd-r,cd-rw"))) {
        auto k = mediumFromName(m);
        if (!k) throw VrecError("drive.conf: unknown medium '" + m + "'");
        c.media.push_back(*k);
    }
    c.testWrite = f.number("test_write", 1) != 0;
    c.underrunProtection = f.number("underrun_protection", 1) != 0;
    c.bufferKiB = static_cast<uint32_t>(f.number("buffer_kib", c.bufferKiB));
    // Without a cd_write_speeds key the CD list is just {48}. Without the DVD or BD keys those
    // lists are empty. The struct's longer default lists are not used here.
    c.cdWriteSpeeds = parseSpeeds(f.text("cd_write_speeds", "48"), "cd_write_speeds");
    c.cdReadSpeed = static_cast<uint16_t>(f.number("cd_read_speed", c.cdReadSpeed));
    c.dvdWriteSpeeds = parseSpeeds(f.text("dvd_write_speeds", ""), "dvd_write_speeds");
    c.dvdReadSpeed = static_cast<uint16_t>(f.number("dvd_read_speed", c.dvdReadSpeed));
    c.bdWriteSpeeds = parseSpeeds(f.text("bd_write_speeds", ""), "bd_write_speeds");
    c.bdReadSpeed = static_cast<uint16_t>(f.number("bd_read_speed", c.bdReadSpeed));
    const std::string layout = f.text("mode_page_layout", "standard");
    if (layout == "standard")
        c.modePageLayout = ModePageLayout::Standard;
    else if (layout == "block-descriptor")
        c.modePageLayout = ModePageLayout::BlockDescriptor;
    else if (layout == "short-header")
        c.modePageLayout = ModePageLayout::ShortHeader;
    else
        throw VrecError("drive.conf: bad mode_page_layout '" + layout + "'");
    for (const std::string &op : splitComma(f.text("unsupported_commands", ""))) {
        try {
            // Opcodes are read as hexadecimal. Writing them into a set makes duplicates collapse.
            c.unsupportedOpcodes.insert(static_cast<uint8_t>(std::stoul(op, nullptr, 16)));
        } catch (const std::exception &) {
            throw VrecError("drive.conf: bad opcode '" + op + "' in unsupported_commands");
        }
    }
    return c;
}

bool DriveConfig::handles(MediumFamily family) const {
    return std::any_of(media.begin(), media.end(),
                       [&](MediumKind k) { return familyOf(k) == family; });
}

MediumFamily DriveConfig::idleFamily() const {
    // Checks CD, then DVD, then BD, and returns the first family the drive takes. With an empty
    // media list it still reports CD.
    for (MediumFamily f : {MediumFamily::Cd, MediumFamily::Dvd, MediumFamily::Bd})
        if (handles(f)) return f;
    return MediumFamily::Cd;
}

std::vector<uint16_t> DriveConfig::writeSpeeds(MediumFamily family) const {
    switch (family) {
    case MediumFamily::Cd:
        return cdWriteSpeeds;
    case MediumFamily::Dvd:
        return dvdWriteSpeeds;
    case MediumFamily::Bd:
        return bdWriteSpeeds;
    }
    return {};
}

uint16_t DriveConfig::readSpeed(MediumFamily family) const {
    switch (family) {
    case MediumFamily::Cd:
        return cdReadSpeed;
    case MediumFamily::Dvd:
        return dvdReadSpeed;
    case MediumFamily::Bd:
        return bdReadSpeed;
    }
    return 0;
}

DriveConfig DriveConfig::defaultWriter() {
    DriveConfig c;
    // Unlike a loaded file with no media key, this drive takes every medium in kAllMedia.
    c.media.assign(std::begin(kAllMedia), std::end(kAllMedia));
    return c;
}

} // namespace qb::vrec
