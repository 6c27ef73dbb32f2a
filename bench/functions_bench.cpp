// Throughput of the text conversions and of the framing, for four kinds of text: ASCII, the
// Latin-1 range (two UTF-8 bytes a character), CJK (three) and astral characters (four; one wide
// unit where wide text is 32 bits, a surrogate pair where it is 16). The argument is the size of
// the text in UTF-8 bytes, and every figure counts those bytes, in both directions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "network/event_framing.h"
#include "util/text_conversion.h"

namespace {

enum class TextKind { Ascii, Latin1, Cjk, Astral };

// Characters of one kind, cycling through a stretch of their range, up to the UTF-8 size.
std::wstring WideTextOf(TextKind kind, std::size_t utf8Bytes) {
  std::u32string characters;
  std::size_t width = 1;
  for (std::uint32_t c = 0; c < 64; ++c) {
    switch (kind) {
      case TextKind::Ascii: characters.push_back(0x20 + c); width = 1; break;
      case TextKind::Latin1: characters.push_back(0xA0 + c); width = 2; break;
      case TextKind::Cjk: characters.push_back(0x4E00 + c); width = 3; break;
      case TextKind::Astral: characters.push_back(0x1F600 + c); width = 4; break;
    }
  }
  std::wstring text;
  for (std::size_t n = 0; n < utf8Bytes / width; ++n) {
    const char32_t c = characters[n % characters.size()];
    if (sizeof(wchar_t) == 2 && c > 0xFFFF) {
      text.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      text.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<wchar_t>(c));
    }
  }
  return text;
}

void BM_WideToUtf8(benchmark::State& state, TextKind kind) {
  const std::wstring text = WideTextOf(kind, static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string utf8 = Tamsel::WideToUtf8(text);
    bytes = utf8.size();
    benchmark::DoNotOptimize(utf8.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Utf8ToWide(benchmark::State& state, TextKind kind) {
  const std::string utf8 =
      Tamsel::WideToUtf8(WideTextOf(kind, static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    std::wstring text = Tamsel::Utf8ToWide(utf8);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}

// The event of the given size with the metadata of a typical run.
void BM_FrameEvent(benchmark::State& state, TextKind kind) {
  const std::string event =
      Tamsel::WideToUtf8(WideTextOf(kind, static_cast<std::size_t>(state.range(0))));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string frame = Tamsel::Network::FrameEvent(event, L"web01", L"main", L"", L"app");
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

constexpr std::int64_t kSmallest = 1 << 10;
constexpr std::int64_t kLargest = 1 << 20;

using TextBenchmark = void (*)(benchmark::State&, TextKind);

void RegisterAll() {
  const std::pair<const char*, TextBenchmark> functions[] = {
      {"WideToUtf8", BM_WideToUtf8}, {"Utf8ToWide", BM_Utf8ToWide}, {"FrameEvent", BM_FrameEvent}};
  const std::pair<const char*, TextKind> kinds[] = {{"ascii", TextKind::Ascii},
                                                    {"latin1", TextKind::Latin1},
                                                    {"cjk", TextKind::Cjk},
                                                    {"astral", TextKind::Astral}};
  for (const auto& [functionName, function] : functions) {
    for (const auto& [kindName, kind] : kinds) {
      const std::string name = std::string(functionName) + "/" + kindName;
      benchmark::RegisterBenchmark(name.c_str(), function, kind)
          ->RangeMultiplier(8)
          ->Range(kSmallest, kLargest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
