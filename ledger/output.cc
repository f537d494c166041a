/*
 * Empties an Output's buffer through its write callback and takes text that does not fit, writing
 * nothing more once error is set.
 */
#include "ledger/output.h"

namespace ledger {
namespace {

void WriteOut(Output& out, const char* data, std::size_t n) {
  if (out.error == 0 && n > 0) {
    out.error = out.write(out.ctx, data, n);
  }
}

}  // namespace

void Flush(Output& out) {
  WriteOut(out, out.buf, out.len);
  out.len = 0;
}

void PutOverflow(Output& out, std::string_view text) {
  Flush(out);
  // Text of exactly the buffer's size is still buffered; larger text goes straight out, after the
  // bytes flushed above.
  if (text.size() > sizeof out.buf) {
    WriteOut(out, text.data(), text.size());
    return;
  }
  std::memcpy(out.buf, text.data(), text.size());
  out.len = text.size();
}

}  // namespace ledger
