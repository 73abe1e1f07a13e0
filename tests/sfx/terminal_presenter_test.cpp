// The terminal presenter in process: a pseudo-terminal stands in for the
// person's terminal (standard input and output), and the real password dialog
// runs through the dialog model.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/error_state.h"
#include "platform/presenter.h"
#include "platform/terminal_presenter.h"
#include "sfx/dialog_templates.h"
#include "sfx/prompts.h"
#include "sfx/sfx_main.h"

namespace {

// Standard input and output on the slave side of a pseudo-terminal for as long
// as it lives; a thread of its own reads what is shown and types the keys.
class FakeTerminal {
 public:
  FakeTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    std::fflush(stdout);
    savedIn_ = dup(0);
    savedOut_ = dup(1);
    dup2(slave, 0);
    dup2(slave, 1);
    close(slave);
  }
  ~FakeTerminal() {
    Finish();
    if (master_ >= 0) close(master_);
  }
  bool Ready() const { return savedIn_ >= 0; }

  // Types `keys` once the output holds `awaited`; `echoWasOff` tells whether
  // the terminal's echo was off at that moment.
  void TypeWhenShown(const std::string& awaited, const std::string& keys) {
    reader_ = std::thread([this, awaited, keys] {
      bool typed = false;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        Drain(50);
        if (!typed && output_.find(awaited) != std::string::npos) {
          termios settings{};
          echoWasOff_ = tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
          typed = write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
        }
      }
    });
  }

  // Ends the reading and gives standard input and output back; what was shown.
  std::string Finish() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (savedIn_ >= 0) {
      std::fflush(stdout);
      dup2(savedIn_, 0);
      dup2(savedOut_, 1);
      close(savedIn_);
      close(savedOut_);
      savedIn_ = savedOut_ = -1;
      Drain(0);
    }
    return output_;
  }
  bool EchoWasOff() const { return echoWasOff_; }

 private:
  void Drain(int waitMs) {
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      output_.append(buffer, static_cast<size_t>(n));
      waitMs = 0;
    }
  }

  int master_ = -1, savedIn_ = -1, savedOut_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::string output_;
  bool echoWasOff_ = false;
};

// "GETPASSWORD1" answered on the terminal: the prompt names the entry with
// '/', the password is read with echo off and never shown; an empty line and
// Ctrl-D are Cancel.
TEST(TerminalPresenterTest, PasswordPromptReadsWithoutEcho) {
  RegisterDialogTemplates();
  struct Case {
    const char* Name;
    const char* Keys;
    bool Given;
  } cases[] = {{"typed", "open sesame\n", true}, {"empty line", "\n", false}, {"Ctrl-D", "\x04", false}};
  struct sigaction previous {};
  sigaction(SIGINT, nullptr, &previous);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PasswordBuffer[0] = 0;
    StopState = StopStateValue::Running;
    ASSERT_EQ(CurrentPresenter(), nullptr);
    std::string shown;
    bool given;
    char password[kPasswordSize] = {};
    bool echoWasOff;
    {
      FakeTerminal terminal;
      ASSERT_TRUE(terminal.Ready());
      UseTerminalPresenter(nullptr);
      const bool presenting = CurrentPresenter() != nullptr;
      terminal.TypeWhenShown("(empty: cancel): ", c.Keys);
      given = presenting && AskPasswordOnce(password, sizeof password, "docs\\a.txt");
      SetPresenter(nullptr);
      shown = terminal.Finish();
      echoWasOff = terminal.EchoWasOff();
    }
    EXPECT_NE(shown.find("Password for docs/a.txt (empty: cancel): "), std::string::npos) << shown;
    EXPECT_TRUE(echoWasOff);
    EXPECT_EQ(shown.find("open sesame"), std::string::npos) << shown;
    EXPECT_EQ(given, c.Given);
    EXPECT_EQ(std::string(password), c.Given ? "open sesame" : "");
    EXPECT_EQ(StopState, c.Given ? StopStateValue::Running : StopStateValue::StopRequested);
  }
  sigaction(SIGINT, &previous, nullptr);
  PasswordBuffer[0] = 0;
  StopState = StopStateValue::Running;
}

}  // namespace
#endif
