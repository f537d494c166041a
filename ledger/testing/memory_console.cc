/*
 * Stands in for the process's streams with strings in memory. The three callbacks get their
 * MemoryConsole back through ctx, take input from it, collect output in it, and log each call in
 * events, so that a test can check the order of reads and writes as well as the text.
 */
#include "ledger/testing/memory_console.h"

#include <algorithm>
#include <cstring>

namespace ledger::test {
namespace {

port::IoResult ReadMemory(void* ctx, char* buf, std::size_t cap) {
  auto* mc = static_cast<MemoryConsole*>(ctx);
  mc->events += 'R';
  // failRead counts from 0. A failing read takes no input, so a later one would carry on from the
  // same place.
  if (mc->reads++ == mc->failRead) {
    return {0, mc->readError};
  }
  // A small chunk forces short reads; once the input is used up, n is 0.
  const std::size_t n = std::min({cap, mc->chunk, mc->input.size() - mc->readPos});
  std::memcpy(buf, mc->input.data() + mc->readPos, n);
  mc->readPos += n;
  return {n, 0};
}

int WriteOut(void* ctx, const char* data, std::size_t n) {
  auto* mc = static_cast<MemoryConsole*>(ctx);
  if (mc->writes++ == mc->failWrite) {
    mc->events += 'F';
    return mc->writeError;
  }
  mc->out.append(data, n);
  // A write of 12 bytes is logged as W12.
  mc->events += 'W' + std::to_string(n);
  return 0;
}

int WriteErr(void* ctx, const char* data, std::size_t n) {
  auto* mc = static_cast<MemoryConsole*>(ctx);
  mc->err.append(data, n);
  mc->events += 'E' + std::to_string(n);
  return 0;
}

}  // namespace

MemoryConsole::MemoryConsole(std::string input_, std::size_t chunk_)
    : input(std::move(input_)), chunk(chunk_), con_(std::make_unique_for_overwrite<Console>()) {
  con_->in.read = ReadMemory;
  // The streams keep this address, so the object must stay where it is while its console is in
  // use.
  con_->in.ctx = this;
  con_->in.flushFirst = &con_->out;
  con_->out.write = WriteOut;
  con_->out.ctx = this;
  con_->err.write = WriteErr;
  con_->err.ctx = this;
  con_->program = "prog";  // what messages name until a program's run names itself
}

RunResult RunProgram(int (*program)(Console&), std::string input, std::size_t chunk) {
  MemoryConsole mc(std::move(input), chunk);
  const int status = program(mc.con());
  // Holds only what reached the callbacks: the program must have flushed its output itself.
  return {status, mc.out, mc.err};
}

std::string TestName(std::string_view program) {
  std::string name;
  for (const char c : program) {
    // Keeps ASCII letters and digits only: direct_ledger becomes directledger.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    }
  }
  return name;
}

}  // namespace ledger::test
