/*
 * Sends text to the Windows Event Log: openEventLog registers the source and hands its handle to a
 * SystemEventLog, which widens each text for ReportEventW and deregisters the source when
 * destroyed.
 */
#include "event_log.h"

#include <windows.h>

#include "wide_text.h"

namespace support {
namespace {

class SystemEventLog final : public EventLog {
 public:
  explicit SystemEventLog(HANDLE source) : source_(source) {}
  ~SystemEventLog() override { DeregisterEventSource(source_); }

  void write(EventKind kind, std::string_view text) override {
    WORD type = kind == EventKind::error     ? EVENTLOG_ERROR_TYPE
                : kind == EventKind::warning ? EVENTLOG_WARNING_TYPE
                                             : EVENTLOG_INFORMATION_TYPE;
    std::wstring wide = toWide(text);
    // Points into `wide`, which must outlive the ReportEventW call.
    const wchar_t* strings[] = {wide.c_str()};
    // The event's number is its message's, whose text is the one string.
    ReportEventW(source_, type, 0, static_cast<DWORD>(kind), nullptr, 1, 0, strings, nullptr);
  }

 private:
  // Owned from construction on; never null, as openEventLog makes no object without a handle.
  HANDLE source_;
};

}  // namespace

std::unique_ptr<EventLog> openEventLog(std::string_view source) {
  HANDLE handle = RegisterEventSourceW(nullptr, toWide(source).c_str());
  if (handle == nullptr) return nullptr;
  return std::make_unique<SystemEventLog>(handle);
}

}  // namespace support
