#include "store/message_reporter.h"

#include <atomic>
#include <cstdio>

namespace {

class StandardErrorReporter : public MessageReporter {
 public:
  void ShowMessage(const std::string& text) override {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

StandardErrorReporter g_standardError;
std::atomic<MessageReporter*> g_reporter{&g_standardError};

}  // namespace

MessageReporter& CurrentMessageReporter() { return *g_reporter.load(std::memory_order_acquire); }

void SetMessageReporter(MessageReporter* reporter) {
  g_reporter.store(reporter ? reporter : &g_standardError, std::memory_order_release);
}

void ShowMessage(const std::string& text) { CurrentMessageReporter().ShowMessage(text); }

ScopedMessageReporter::ScopedMessageReporter(MessageReporter& reporter)
    : m_previous(g_reporter.exchange(&reporter, std::memory_order_acq_rel)) {}

ScopedMessageReporter::~ScopedMessageReporter() { g_reporter.store(m_previous, std::memory_order_release); }
