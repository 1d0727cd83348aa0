// The machine description in words, for the command line and for tests.
#include <cctype>
#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sim/machine_config.h"
#include "sim/port_bases.h"

namespace orvane::sim {

namespace {

// Holds one clause, cut into words once at construction, with a cursor that only moves forward.
// Accept tries a fixed word and Expect demands it; Next, Number and Scaled take a value. The Parse
// functions below pass one Clause along and each go on from where the last one stopped. Bad input
// leaves by an exception from Fail, so no caller tests a result for errors.
class Clause {
public:
    explicit Clause(std::string text) : text_(std::move(text)) { Split(); }

    bool Done() const { return at_ >= words_.size(); }
    const std::string& Peek() const {
        // Peek returns a reference, so the empty answer at the end needs an object that outlives
        // the call.
        static const std::string none;
        return Done() ? none : words_[at_];
    }
    // A word that does not match stays in place, which lets ParseKnobs try one alternative after
    // another. Case is ignored.
    bool Accept(std::string_view word) {
        if (Done() || !Same(words_[at_], word)) return false;
        ++at_;
        return true;
    }
    void Expect(std::string_view word) {
        if (!Accept(word)) Fail(fmt::format("expected '{}'", word));
    }
    std::string Next(std::string_view what) {
        if (Done()) Fail(fmt::format("expected {}", what));
        return words_[at_++];
    }
    uint64_t Number(std::string_view what) {
        const std::string w = Next(what);
        uint64_t value = 0;
        if (!ParseNumber(w, value)) Fail(fmt::format("'{}' is not {}", w, what));
        return value;
    }
    // A number and a unit, as "50 us" or "50us".
    uint64_t Scaled(std::string_view what, uint64_t (*unit)(std::string_view)) {
        const std::string w = Next(what);
        // Has to recognise the same prefix as ParseNumber, which gets the digits with the "0x"
        // still on them.
        const bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
        size_t digits = hex ? 2 : 0;
        while (digits < w.size() && (hex ? std::isxdigit(static_cast<unsigned char>(w[digits]))
                                         : std::isdigit(static_cast<unsigned char>(w[digits]))))
            ++digits;
        uint64_t value = 0;
        if (digits == 0 || !ParseNumber(w.substr(0, digits), value))
            Fail(fmt::format("'{}' is not {}", w, what));
        std::string unitWord = w.substr(digits);
        // "50us" gives digits 2 and the unit "us" from the same word. "50 us" leaves nothing after
        // the digits, so the unit is the next word.
        if (unitWord.empty()) unitWord = Next(fmt::format("a unit for {}", what));
        const uint64_t scale = unit(unitWord);
        // Zero is how TimeUnit and SizeUnit say a unit is unknown. This test must stay ahead of
        // the division below.
        if (scale == 0) Fail(fmt::format("'{}' is not a unit for {}", unitWord, what));
        // Dividing finds an overflow before the product can wrap: with a scale of 1,000,000,000,
        // 18446744073 still fits in 64 bits and 18446744074 is refused.
        if (value > UINT64_MAX / scale) Fail(fmt::format("{} is too large", what));
        return value * scale;
    }
    [[noreturn]] void Fail(const std::string& why) const {
        throw MachineError(fmt::format("machine description: in '{}': {}", text_, why));
    }

private:
    // The casts matter because tolower is undefined for a negative char, which a byte above 0x7F
    // can be.
    static bool Same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
    static bool ParseNumber(std::string_view w, uint64_t& value) {
        int base = 10;
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            w.remove_prefix(2);
            base = 16;
        }
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value, base);
        // The whole word must be used up, so "12x" is no number. A sign is refused too, and a
        // value beyond 64 bits comes back as an error in ec.
        return ec == std::errc{} && end == w.data() + w.size();
    }
    void Split() {
        size_t i = 0;
        while (i < text_.size()) {
            while (i < text_.size() && std::isspace(static_cast<unsigned char>(text_[i]))) ++i;
            if (i >= text_.size()) break;
            std::string word;
            // A quote counts only where a word starts, and keeps the spaces up to the closing one:
            // "my disk.img" in quotes is one word, stored without them. Inside an unquoted word a
            // quote is an ordinary character.
            if (text_[i] == '"') {
                const size_t close = text_.find('"', i + 1);
                if (close == std::string::npos) Fail("a quote is not closed");
                word = text_.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                while (i < text_.size() && !std::isspace(static_cast<unsigned char>(text_[i])))
                    word += text_[i++];
            }
            words_.push_back(std::move(word));
        }
    }
    std::string text_;
    std::vector<std::string> words_;
    size_t at_ = 0;
};

// Nanoseconds in one unit, or 0 for an unknown one. Unlike the words matched by Accept, units are
// case-sensitive.
uint64_t TimeUnit(std::string_view u) {
    if (u == "ns") return 1;
    if (u == "us") return 1'000;
    if (u == "ms") return 1'000'000;
    if (u == "s") return 1'000'000'000;
    return 0;
}

uint64_t SizeUnit(std::string_view u) {
    if (u == "bytes" || u == "byte" || u == "B") return 1;
    if (u == "KiB" || u == "K") return 1ull << 10;
    if (u == "MiB" || u == "M") return 1ull << 20;
    if (u == "GiB" || u == "G") return 1ull << 30;
    if (u == "blocks" || u == "block") return 512;
    return 0;
}

void ParsePort(Clause& c, PortKind kind, MachineConfig& config) {
    c.Expect("port");
    c.Expect("at");
    const uint64_t base = c.Number("a port base");
    // The range is tested before the cast, since 0x10378 cut to 16 bits would pass as 0x378.
    if (base > 0xFFFF || !IsParallelPortBase(static_cast<uint16_t>(base)))
        c.Fail("a parallel port sits at 0x378, 0x278 or 0x3bc");
    for (const PortConfig& p : config.ports)
        if (p.base == base) c.Fail("this base already has a port");
    PortConfig port{.base = static_cast<uint16_t>(base), .kind = kind, .adapter = false};
    if (c.Accept("with")) {
        // The result is dropped because "the" is optional: "with adapter" and "with the adapter"
        // mean the same.
        c.Accept("the");
        c.Expect("adapter");
        port.adapter = true;
    }
    // Leftover words are refused before the port is added, so a misspelt ending is not silently
    // ignored.
    if (!c.Done()) c.Fail(fmt::format("unexpected '{}'", c.Peek()));
    config.ports.push_back(port);
}

void ParseKnobs(Clause& c, DeviceConfig& device) {
    // One knob for each turn, joined by "and", as in "with selection delay 5 us and 2 luns". It
    // stops at the first word that is not "and" and leaves that word to ParseDevice.
    do {
        if (c.Accept("selection")) {
            c.Expect("delay");
            device.timing.selectionDelayNs = c.Scaled("a time", TimeUnit);
        } else if (c.Accept("command")) {
            c.Expect("latency");
            device.timing.commandLatencyNs = c.Scaled("a time", TimeUnit);
        } else if (c.Accept("block")) {
            c.Expect("latency");
            device.timing.blockLatencyNs = c.Scaled("a time", TimeUnit);
        } else if (c.Accept("byte")) {
            c.Expect("delay");
            device.timing.byteDelayNs = c.Scaled("a time", TimeUnit);
        } else if (c.Accept("spin")) {
            c.Expect("up");
            device.timing.spinUpNs = c.Scaled("a time", TimeUnit);
        } else if (c.Accept("jitter")) {
            device.timing.jitterNs = c.Scaled("a time", TimeUnit);
            // Jitter without a seed is refused, so a description that asks for jitter also states
            // its seed.
            c.Expect("seed");
            device.timing.jitterSeed = c.Number("a seed");
        } else if (c.Accept("pause")) {
            device.timing.pauseNs = c.Scaled("a time", TimeUnit);
            c.Expect("at");
            c.Expect("byte");
            const uint64_t at = c.Number("a byte of the data phase");
            if (at > 0xFFFFFFFF) c.Fail("the pause's byte is too large");
            device.timing.pauseAtByte = static_cast<uint32_t>(at);
        } else {
            // A count of luns begins with its number, so it has no keyword to try and comes last.
            // A misspelt knob ends up here as well, which is why the message lists the knobs.
            const uint64_t luns = c.Number("a knob (selection delay, command latency, block "
                                           "latency, byte delay, spin up, pause, jitter) or a count of luns");
            c.Expect("luns");
            if (luns < 1 || luns > 8) c.Fail("a target has 1 to 8 logical units");
            device.luns = static_cast<uint8_t>(luns);
        }
    } while (c.Accept("and"));
}

void ParseDevice(Clause& c, DeviceKind kind, MachineConfig& config) {
    c.Expect("at");
    c.Expect("id");
    const uint64_t id = c.Number("a SCSI id");
    // Must come before the id is used as an index into targets.
    if (id > 7) c.Fail("SCSI ids are 0 to 7");
    if (config.targets[id].kind != DeviceKind::None) c.Fail("this id already has a device");
    // Starts from the default timing of this kind, so a knob that is not named keeps its default.
    DeviceConfig device{.kind = kind, .timing = DefaultTiming(kind)};
    // The phrases may come in any order, and a repeated one replaces the earlier value.
    while (!c.Done()) {
        if (c.Accept("over")) {
            if (kind != DeviceKind::Disk && kind != DeviceKind::Cdrom)
                c.Fail("only a disk or a CD-ROM has an image");
            device.image = c.Next("an image path");
        } else if (c.Accept("of")) {
            if (kind != DeviceKind::Disk) c.Fail("only a disk has a size");
            device.sizeBytes = c.Scaled("a size", SizeUnit);
            // Zero has to be refused here because Disk takes a sizeBytes of 0 as no size given and
            // uses its default.
            if (device.sizeBytes == 0 || device.sizeBytes % 512 != 0)
                c.Fail("a disk is a whole, nonzero number of 512-byte blocks");
        } else if (c.Accept("with")) {
            ParseKnobs(c, device);
        } else {
            c.Fail(fmt::format("unexpected '{}'", c.Peek()));
        }
    }
    // Stored only once the whole clause has parsed. A later clause with the same id then finds the
    // slot taken.
    config.targets[id] = std::move(device);
}

void ParseRival(Clause& c, MachineConfig& config) {
    // Reads, for example, "rival initiator at id 6 at 50 us for 2 us". The word "initiator" and
    // the final "for" may be left out; without "for", holdNs keeps the default from RivalConfig.
    c.Accept("initiator");
    c.Expect("at");
    c.Expect("id");
    RivalConfig rival;
    const uint64_t id = c.Number("a SCSI id");
    if (id > 7) c.Fail("SCSI ids are 0 to 7");
    rival.id = static_cast<uint8_t>(id);
    c.Expect("at");
    rival.arbitrateAtNs = c.Scaled("a time", TimeUnit);
    if (c.Accept("for")) rival.holdNs = c.Scaled("a time", TimeUnit);
    if (!c.Done()) c.Fail(fmt::format("unexpected '{}'", c.Peek()));
    if (config.rival) c.Fail("there is already a rival initiator");
    config.rival = rival;
}

uint32_t ParseCost(Clause& c) {
    const uint64_t ns = c.Scaled("a time", TimeUnit);
    // The result is 32 bits wide, so the longest cost is 4,294,967,295 ns: "4 s" fits and "5 s"
    // does not.
    if (ns > UINT32_MAX) c.Fail("too long");
    if (!c.Done()) c.Fail(fmt::format("unexpected '{}'", c.Peek()));
    return static_cast<uint32_t>(ns);
}

}  // namespace

MachineConfig ParseMachineDescription(std::string_view text) {
    MachineConfig config;
    std::string current;
    std::vector<std::string> clauses;
    // Commas and semicolons both end a clause. The text after the last one is added behind the
    // loop, since no separator follows it.
    for (char ch : text) {
        if (ch == ',' || ch == ';') {
            clauses.push_back(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    clauses.push_back(current);

    for (const std::string& text : clauses) {
        Clause c(text);
        // Blank clauses are skipped, so a trailing comma does no harm and an empty description is
        // valid.
        if (c.Done()) continue;
        const std::string head = c.Next("a clause");
        // The first word is compared exactly: "Disk" is refused, although the words after it match
        // in any case.
        if (head == "spp") ParsePort(c, PortKind::Spp, config);
        else if (head == "split") ParsePort(c, PortKind::Split, config);
        else if (head == "ps2") ParsePort(c, PortKind::Ps2, config);
        else if (head == "epp") ParsePort(c, PortKind::Epp, config);
        else if (head == "disk") ParseDevice(c, DeviceKind::Disk, config);
        else if (head == "cdrom" || head == "cd-rom") ParseDevice(c, DeviceKind::Cdrom, config);
        else if (head == "scanner") ParseDevice(c, DeviceKind::Scanner, config);
        else if (head == "scripted") ParseDevice(c, DeviceKind::Scripted, config);
        else if (head == "rival") ParseRival(c, config);
        else if (head == "io") {
            c.Expect("cycle");
            config.ioCycleNs = ParseCost(c);
        } else if (head == "pause") config.pauseNs = ParseCost(c);
        else if (head == "turn") config.turnNs = ParseCost(c);
        else c.Fail(fmt::format("'{}' starts no known clause", head));
    }
    // A description that names no port gets the default ones. Devices have no such fallback.
    if (config.ports.empty()) config.ports = DefaultMachineConfig().ports;
    return config;
}

}  // namespace orvane::sim
