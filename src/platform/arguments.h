#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "util/text_conversion.h"

namespace Tamsel::Platform {

// The arguments as the entry point received them, the program path first. Each one is turned
// into the form its reader asks for only when asked: the event can be most of a long command
// line, and where the system hands it over in UTF-8 already its bytes go on as they are,
// without a wide copy four times their size in between.
class ProgramArguments {
 public:
  virtual ~ProgramArguments() = default;

  virtual int Count() const = 0;
  // Argument index as wide text.
  virtual std::wstring Text(int index) const = 0;
  // Argument index in UTF-8, with room for spare bytes more in its buffer.
  virtual std::string Utf8(int index, std::size_t spare) const = 0;
  // The index of the first argument after the program path that is no text, or -1. Known as
  // soon as the arguments are read, before any of them is looked at.
  virtual int FirstInvalid() const = 0;
};

// Arguments that arrive as wide text, as Windows hands them over. An argument with a surrogate
// unit out of its pair (which Windows lets through) is no text: it has no UTF-8 form to send.
class WideArguments final : public ProgramArguments {
 public:
  // values must outlive this object.
  WideArguments(int count, const wchar_t* const* values) : count(count), values(values) {
    for (int i = 1; i < count && firstInvalid < 0; ++i) {
      if (values[i] && !IsWellFormedWide(values[i])) firstInvalid = i;
    }
  }

  int Count() const override { return count; }
  std::wstring Text(int index) const override { return values[index]; }
  std::string Utf8(int index, std::size_t spare) const override {
    return WideToUtf8(values[index], spare);
  }
  int FirstInvalid() const override { return firstInvalid; }

 private:
  int count;
  const wchar_t* const* values;
  int firstInvalid = -1;
};

// Reads the arguments that the entry point received. Called after SelectUserLocale: outside
// Windows they arrive in the locale's multibyte encoding.
using ArgumentReader = std::function<std::unique_ptr<ProgramArguments>()>;

}  // namespace Tamsel::Platform
