// Built by tests/fuzz/CMakeLists.txt; fuzzed with tests/fuzz/run SECONDS printer_channel_fuzz.
//
// Arbitrary print statements (texts of any bytes, tabs of any 16-bit value, numbers,
// with and without a line end) go to the printer channel over the simulated host, some
// runs with a device fault at an arbitrary byte. A separate, plainly written model of the
// printer line says which bytes must reach the wire; the channel must send exactly those,
// keep its column below 80 after every statement and agree with the model's column, open
// the port only when a byte goes out, and stop dead at a failing byte with its error.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "printer_channel.h"
#include "program_end.h"
#include "sim_host.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// The input read as libFuzzer's data provider reads it, numbers from the end and text from the
// front, so that the corpus keeps its meaning; written out here, so that the target builds
// without clang's headers.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_; }

    // As many bytes from the end as the range needs, taken modulo its size.
    template <typename T>
    T inRange(T min, T max) {
        const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
        uint64_t result = 0;
        for (std::size_t bits = 0; bits < sizeof(T) * 8 && (range >> bits) > 0 && size_ > 0; bits += 8)
            result = result << 8 | data_[--size_];
        if (range != std::numeric_limits<uint64_t>::max()) result %= range + 1;
        return static_cast<T>(static_cast<uint64_t>(min) + result);
    }
    template <typename T>
    T any() {
        return inRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }
    bool yes() { return (any<uint8_t>() & 1) != 0; }
    // Up to count bytes from the front; how many there were.
    std::size_t bytes(char* to, std::size_t count) {
        count = std::min(count, size_);
        if (count > 0) std::memcpy(to, data_, count);
        data_ += count;
        size_ -= count;
        return count;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
};

struct Item {
    PrintItem::Kind kind;
    std::string text;
    int16_t tab = 0;
    float number = 0;
};

struct Statement {
    std::vector<Item> items;
    bool endsLine = false;
};

// The model: the printer line as a person would count it on paper.
struct PaperModel {
    int column = 0;  // positions used on the line
    // The bytes for the wire, in a buffer that holds the most 64 statements can send: six
    // items of at most 3 bytes for each of 200 characters and a line end, and a line end.
    std::array<char, 1 << 18> wireBytes;
    std::size_t wireLength = 0;
    std::vector<std::size_t> statementEnds;  // wire length after each statement
    std::vector<int> columnAfter;

    std::string_view wire() const { return {wireBytes.data(), wireLength}; }

    void send(uint8_t b) {
        check(wireLength < wireBytes.size());
        wireBytes.data()[wireLength++] = static_cast<char>(b);
    }

    void newLine() {
        send(13);
        send(10);
        column = 0;
    }

    void byte(uint8_t b) {
        if (b == 13) {
            newLine();
            return;
        }
        send(b);
        if (b == 8) column = column > 0 ? column - 1 : 0;
        if (b < 32) return;
        if (++column == 80) newLine();
    }

    void text(const std::string& t) {
        if (!t.empty() && column > 0 && static_cast<int>(t.size()) + column > 80) newLine();
        for (char c : t) byte(static_cast<uint8_t>(c));
    }

    void tab(int16_t n) {
        int target = n < 1 ? 0 : (n - 1) % 80;
        if (target < column) newLine();
        while (column < target) byte(' ');
    }

    void statement(const Statement& s) {
        for (const Item& item : s.items) {
            if (item.kind == PrintItem::Kind::Characters) text(item.text);
            else if (item.kind == PrintItem::Kind::Tab) tab(item.tab);
            else text(numberText(item.number) + " ");
        }
        if (s.endsLine) newLine();
        statementEnds.push_back(wireLength);
        columnAfter.push_back(column);
    }
};

struct FaultExpectation {
    Host::DeviceStatus status;
    int exitStatus;
};

constexpr std::array<FaultExpectation, 7> faults{{
    {Host::DeviceStatus::Unavailable, 68},
    {Host::DeviceStatus::NotReady, 24},
    {Host::DeviceStatus::WriteFault, 25},
    {Host::DeviceStatus::OutOfPaper, 27},
    {Host::DeviceStatus::WriteProtect, 70},
    {Host::DeviceStatus::UnknownUnit, 68},
    {Host::DeviceStatus::OtherError, 57},
}};

// The statements, decoded into storage kept across runs: their buffers keep their size.
std::span<const Statement> decode(Input& in) {
    static std::vector<Statement> statements;
    std::size_t used = 0;
    while (in.remaining() > 0 && used < 64) {
        if (used == statements.size()) statements.emplace_back();
        Statement& s = statements[used++];
        s.items.clear();
        const int count = in.inRange(0, 6);
        for (int i = 0; i < count; ++i) {
            switch (in.inRange(0, 3)) {
            case 0:
            case 1: {
                const std::size_t length = in.inRange<std::size_t>(0, 200);
                Item& item = s.items.emplace_back();
                item.kind = PrintItem::Kind::Characters;
                item.text.resize(length);
                item.text.resize(in.bytes(item.text.data(), length));
                break;
            }
            case 2: s.items.push_back({PrintItem::Kind::Tab, {}, in.any<int16_t>()}); break;
            default: {
                float value = std::bit_cast<float>(in.any<uint32_t>());
                if (!std::isfinite(value)) value = 1;
                s.items.push_back({PrintItem::Kind::Number, {}, 0, value});
                break;
            }
            }
        }
        s.endsLine = in.yes();
    }
    return {statements.data(), used};
}

// Into one vector kept across statements and runs, which keeps its buffer.
const std::vector<PrintItem>& itemsOf(const Statement& s) {
    static std::vector<PrintItem> items;
    items.clear();
    for (const Item& item : s.items) {
        if (item.kind == PrintItem::Kind::Characters) items.push_back(PrintItem::ofText(item.text));
        else if (item.kind == PrintItem::Kind::Tab) items.push_back(PrintItem::ofTab(item.tab));
        else items.push_back(PrintItem::ofNumber(item.number));
    }
    return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    const bool injectFault = in.yes();
    const std::size_t failingIndex = in.inRange<std::size_t>(0, 4000);
    const FaultExpectation fault = faults[in.inRange<std::size_t>(0, faults.size() - 1)];
    const std::span<const Statement> statements = decode(in);

    // Kept across runs with its buffers, so that a run allocates little (allocations under the
    // address checker cost more than the channel itself).
    static PaperModel model;
    model.column = 0;
    model.wireLength = 0;
    model.statementEnds.clear();
    model.columnAfter.clear();
    for (const Statement& s : statements) model.statement(s);
    const bool faultHits = injectFault && failingIndex < model.wireLength;

    SimHost::reset();
    SimHost::inputIsConsole = false;
    if (injectFault) {
        SimHost::failingByteIndex = failingIndex;
        SimHost::failingStatus = fault.status;
    }
    std::size_t statementsDone = 0;
    const int exitStatus = SimHost::runToEnd([&] {
        startServices("KORVANEX");
        for (const Statement& s : statements) {
            const std::vector<PrintItem>& items = itemsOf(s);
            PrinterChannel::print(items, s.endsLine);
            check(PrinterChannel::printerColumn < PrinterChannel::printerWidth);
            check(PrinterChannel::printerColumn == model.columnAfter[statementsDone]);
            check(SimHost::printerBytes.size() == model.statementEnds[statementsDone]);
            const std::string& wire = SimHost::printerBytes;
            check(PrinterChannel::lastByteWasCarriageReturn ==
                  (wire.size() >= 2 && wire.back() == '\n' && wire[wire.size() - 2] == '\r'));
            ++statementsDone;
        }
        endProgram();
    });

    if (faultHits) {
        check(exitStatus == fault.exitStatus);
        check(SimHost::printerBytes == model.wire().substr(0, failingIndex));
        check(statementsDone < statements.size());
        check(model.statementEnds[statementsDone] > failingIndex);  // the failing statement went no further
    } else {
        check(exitStatus == 0);
        check(SimHost::printerBytes == model.wire());
        check(statementsDone == statements.size());
    }
    const bool anyByte = faultHits || model.wireLength > 0;
    check(SimHost::openCount == (anyByte ? 1 : 0));
    check(SimHost::closeCount == (anyByte ? 1 : 0));
    check(!SimHost::printerIsOpen);
    return 0;
}
