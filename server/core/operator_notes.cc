/*
 * Sends each note to the debug log and to a replaceable sink, and builds qlreg command lines whose
 * arguments are single-quoted for a POSIX shell.
 */
#include "server/core/operator_notes.h"

#include <mutex>

#include "platform/registry.h"
#include "server/core/event_log.h"

namespace {

std::mutex g_sink_mu;
OperatorNoteSink g_sink = nullptr;

// Quotes for a POSIX shell: the text as it is, between single quotes.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

}  // namespace

void SetOperatorNoteSink(OperatorNoteSink sink) {
  std::lock_guard<std::mutex> lk(g_sink_mu);
  g_sink = sink;
}

void OperatorNote(const std::string& note) {
  DebugLine(note.c_str());
  // The sink runs with g_sink_mu held, so notes from several threads reach it one at a time.
  std::lock_guard<std::mutex> lk(g_sink_mu);
  if (g_sink) g_sink(note);
}

std::string QlregAddCommand(const std::string& key, const char* value,
                            const std::string& data) {
  std::string cmd = "VANDRO_REGISTRY=" + ShellQuote(platform::RegistryFolder()) +
                    " qlreg add " + ShellQuote("HKCU\\" + key) + " /v " + value;
  // rfind at position 0 tests for the prefix: "dword:4001" gives /t REG_DWORD /d 4001, left
  // unquoted.
  if (data.rfind("dword:", 0) == 0)
    cmd += " /t REG_DWORD /d " + data.substr(6);
  else
    cmd += " /d " + ShellQuote(data);
  return cmd + " /f";
}
