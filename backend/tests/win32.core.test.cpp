// sing-box supervision under Wine, against the stand-in sing-box.exe: starting, stopping and
// polling the child, the files it gets, the exit record, and the failure paths.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands.hpp"
#include "core_status.hpp"
#include "weft/json.hpp"
#include "weft/paths.hpp"
#include "win32.core.hpp"
#include "win32/utf.hpp"
#include "win32/win32.error.hpp"
#include "win32/win32.handle.hpp"
#include "wine_path.hpp"

namespace fs = std::filesystem;
using namespace talvo_windows;
using std::chrono::milliseconds;

namespace {

using talvo_test::windows_path;

std::string text_of(const fs::path& p) { return win32::to_utf8(p.native()); }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A configuration for the stand-in: {"stand_in": plan}.
std::string plan(const weft::Json& stand_in) {
  weft::Json config = weft::Json::object();
  config["stand_in"] = stand_in;
  return config.dump();
}
// Writes the given pieces to standard output or error in order, then exits with `code`.
std::string exits_with(std::uint32_t code, weft::Json output = weft::Json::array()) {
  return plan({{"output", std::move(output)}, {"exit_code", code}});
}
weft::Json out(const char* to, const char* text) { return {{"to", to}, {"text", text}}; }
// Bytes given in hexadecimal, for what a JSON text cannot hold.
weft::Json out_hex(const char* to, const char* hex) { return {{"to", to}, {"hex", hex}}; }
// Runs until terminated.
const std::string kRunsOn = R"({"log":{"level":"info"}})";

// A handle of our own to a child, to watch it independently of the one CoreState holds.
win32::UniqueHandle watch(std::uint32_t pid,
                          DWORD access = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION) {
  return win32::UniqueHandle(::OpenProcess(access, FALSE, pid));
}
bool ended_within(HANDLE process, DWORD ms) {
  return ::WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
}
DWORD exit_code_of(HANDLE process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return code;
}

std::string json(const weft::Result<CoreStatus>& status) {
  return status ? core_status_json(status.value()) : "error: " + status.error();
}

void poison(PoisonMutex<CoreState>& core) {
  try {
    auto guard = core.lock();
    throw std::runtime_error("failure inside a command");
  } catch (const std::runtime_error&) {
  }
}

class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // Blanks and a character beyond ASCII in every path the child sees.
    root_ = fs::path(temp) / (L"talvo core \u00fc " + std::to_wstring(::GetCurrentProcessId()) +
                              L" " + std::to_wstring(counter_++));
    app_data_ = root_ / L"App Data" / L"dur.edurodirev.orizori";
    resources_ = root_ / L"res dir";
    fs::create_directories(resources_ / L"resources" / L"sing-box" / L"windows-amd64");
    fs::copy_file(windows_path(TALVO_STAND_INS_DIR "/sing-box.exe"), exe());
    paths_.override_app_data_dir(app_data_);
    paths_.override_resource_dir(resources_);
  }
  void TearDown() override {
    (void)stop_core(state_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path exe() const {
    return resources_ / L"resources" / L"sing-box" / L"windows-amd64" / L"sing-box.exe";
  }
  fs::path config_file() const { return app_data_ / L"sing-box-config.json"; }
  fs::path log_file() const { return app_data_ / L"sing-box.log"; }

  CoreStatus started(const std::string& config, std::string host = "127.0.0.1",
                     std::uint16_t port = 2080) {
    auto status = start_core(paths_, state_, config, std::move(host), port);
    EXPECT_TRUE(status.ok()) << status.error();
    return status ? status.value() : CoreStatus{};
  }
  // Starts a child that exits by itself and waits until it has.
  CoreStatus started_and_ended(const std::string& config) {
    CoreStatus s = started(config);
    auto child = watch(s.pid.value_or(0));
    EXPECT_TRUE(child && ended_within(child.get(), 20000));
    return s;
  }

  static inline int counter_ = 0;
  fs::path root_, app_data_, resources_;
  weft::PathResolver paths_{"dur.edurodirev.orizori"};
  AppState state_;
};

TEST_F(Core, StartPollStop) {
  const std::string fresh =
      R"({"running":false,"pid":null,"config_path":null,"log_path":null,)"
      R"("local_socks_host":"127.0.0.1","local_socks_port":2080,"last_error":null})";
  EXPECT_EQ(json(core_status(state_)), fresh);
  EXPECT_EQ(json(stop_core(state_)), fresh);

  const std::string config = kRunsOn + "  \n";
  CoreStatus s = started(config, "localhost", 1081);
  ASSERT_TRUE(s.running);
  ASSERT_TRUE(s.pid.has_value());
  EXPECT_EQ(s.config_path, text_of(config_file()));
  EXPECT_EQ(s.log_path, text_of(log_file()));
  EXPECT_EQ(s.local_socks_host, "localhost");
  EXPECT_EQ(s.local_socks_port, 1081);
  EXPECT_EQ(s.last_error, std::nullopt);
  EXPECT_EQ(read_file(config_file()), config);  // verbatim: no BOM, nothing added

  auto child = watch(*s.pid);
  ASSERT_TRUE(child);
  EXPECT_FALSE(ended_within(child.get(), 0));
  EXPECT_EQ(json(core_status(state_)), core_status_json(s));  // still running: unchanged

  auto stopped = stop_core(state_);
  ASSERT_TRUE(stopped.ok());
  EXPECT_FALSE(stopped.value().running);
  EXPECT_EQ(stopped.value().pid, std::nullopt);
  EXPECT_EQ(stopped.value().config_path, s.config_path);
  EXPECT_EQ(stopped.value().last_error, std::nullopt);
  ASSERT_TRUE(ended_within(child.get(), 0));  // terminated and waited for
  EXPECT_EQ(exit_code_of(child.get()), 1u);

  // With nothing held, both commands give the same status again and again.
  const std::string after = core_status_json(stopped.value());
  EXPECT_EQ(json(stop_core(state_)), after);
  EXPECT_EQ(json(core_status(state_)), after);
  EXPECT_EQ(json(core_status(state_)), after);
}

TEST_F(Core, StartWhileRunningEndsTheEarlierChildFirst) {
  CoreStatus first = started(plan({{"output", {out("stdout", "first\n")}}}));
  auto first_child = watch(first.pid.value());
  CoreStatus second = started(kRunsOn);
  EXPECT_TRUE(ended_within(first_child.get(), 0));
  EXPECT_EQ(exit_code_of(first_child.get()), 1u);
  EXPECT_NE(second.pid, first.pid);
  EXPECT_EQ(read_file(config_file()), kRunsOn);
  EXPECT_TRUE(second.running);

  // A child that ended without a core_status in between is let go without a record.
  started_and_ended(exits_with(4));
  CoreStatus third = started(kRunsOn);
  EXPECT_EQ(third.last_error, std::nullopt);
  EXPECT_TRUE(third.running);
}

TEST_F(Core, ExitRecordCarriesTheLogTail) {
  // Standard output and error share one file position: the pieces land in the order written.
  started_and_ended(
      exits_with(1, {out("stdout", "a\r\n"), out("stderr", "b\r\n"), out("stdout", "c\r\n")}));
  EXPECT_EQ(read_file(log_file()), "a\r\nb\r\nc\r\n");
  auto s = core_status(state_);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s.value().running);
  EXPECT_EQ(s.value().pid, std::nullopt);
  EXPECT_EQ(s.value().last_error, "sing-box exited with exit code: 1: a | b | c");
  EXPECT_EQ(s.value().log_path, text_of(log_file()));
  // The record stays until the next successful start.
  EXPECT_EQ(json(core_status(state_)), core_status_json(s.value()));
  EXPECT_EQ(json(stop_core(state_)), core_status_json(s.value()));
  EXPECT_EQ(started(kRunsOn).last_error, std::nullopt);
}

TEST_F(Core, ExitStatusTexts) {
  struct {
    std::string config;
    const char* record;
  } const cases[] = {
      {exits_with(0xC0000005u), "sing-box exited with exit code: 0xc0000005"},
      {exits_with(2, {out("stderr", "\n\n")}), "sing-box exited with exit code: 2:  | "},
      {exits_with(3, {out("stdout", "fine\n"), out_hex("stderr", "626164c30a")}),
       "sing-box exited with exit code: 3"},
      {plan({{"delay_ms", 300}, {"exit_code", 0}, {"output", {out("stdout", "done")}}}),
       "sing-box exited with exit code: 0: done"},
  };
  for (const auto& c : cases) {
    started_and_ended(c.config);
    EXPECT_EQ(core_status(state_).value().last_error, c.record);
  }
}

TEST_F(Core, EmptyConfigurationIsWrittenAndStarted) {
  CoreStatus s = started("");
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(fs::exists(config_file()));
  EXPECT_EQ(fs::file_size(config_file()), 0u);
  auto child = watch(s.pid.value());
  ASSERT_TRUE(ended_within(child.get(), 20000));
  const auto record = core_status(state_).value().last_error.value_or("");
  EXPECT_EQ(record.rfind("sing-box exited with exit code: 1: stand-in sing-box: cannot decode", 0),
            0u)
      << record;
}

TEST_F(Core, EmptyHostAndPortZeroAreStoredAsGiven) {
  CoreStatus s = started(kRunsOn, "", 0);
  EXPECT_EQ(s.local_socks_host, "127.0.0.1");
  EXPECT_EQ(s.local_socks_port, 2080);
  auto guard = state_.core.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ((*guard)->local_socks_host, "");
  EXPECT_EQ((*guard)->local_socks_port, 0);
}

TEST_F(Core, MissingSingBoxStillStopsRewritesAndEmpties) {
  CoreStatus first = started(plan({{"output", {out("stdout", "old log\n")}}}));
  auto child = watch(first.pid.value());
  // Wait until the first child has written its log.
  for (int i = 0; i < 200 && read_file(log_file()).empty(); ++i) ::Sleep(50);
  ASSERT_EQ(read_file(log_file()), "old log\n");

  weft::PathResolver elsewhere("dur.edurodirev.orizori");
  elsewhere.override_app_data_dir(app_data_);
  elsewhere.override_resource_dir(root_ / L"no such folder");
  auto failed = start_core(elsewhere, state_, "new text", "10.0.0.1", 9);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "Missing sing-box.exe. Place it under resources/sing-box/windows-amd64/.");
  EXPECT_TRUE(ended_within(child.get(), 0));
  EXPECT_EQ(read_file(config_file()), "new text");
  EXPECT_EQ(read_file(log_file()), "");

  auto s = core_status(state_).value();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.config_path, first.config_path);
  EXPECT_EQ(s.local_socks_host, "127.0.0.1");
  EXPECT_EQ(s.local_socks_port, 2080);
  EXPECT_EQ(s.last_error, std::nullopt);
}

TEST_F(Core, FailuresBeforeTheStartNameTheirStep) {
  // The app data "directory" is a file: it cannot be created, and nothing below it written.
  const fs::path blocker = root_ / L"a file";
  std::ofstream(blocker) << "x";
  weft::PathResolver blocked("dur.edurodirev.orizori");
  blocked.override_app_data_dir(blocker);
  blocked.override_resource_dir(resources_);
  auto r = start_core(blocked, state_, kRunsOn, "", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to create app data dir: " + win32::os_error_text(ERROR_ALREADY_EXISTS));

  // The configuration's name is taken by a folder.
  fs::create_directories(config_file());
  r = start_core(paths_, state_, kRunsOn, "", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Failed to write sing-box config: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find(" (os error "), std::string::npos);
  EXPECT_FALSE(core_status(state_).value().running);
}

TEST_F(Core, StopAfterTheChildWasEndedFromOutside) {
  CoreStatus s = started(kRunsOn);
  {
    auto killer = watch(s.pid.value(), PROCESS_TERMINATE | SYNCHRONIZE);
    ASSERT_TRUE(::TerminateProcess(killer.get(), 7));
    ASSERT_TRUE(ended_within(killer.get(), 10000));
  }
  auto stopped = stop_core(state_).value();
  EXPECT_FALSE(stopped.running);
  EXPECT_EQ(stopped.last_error, std::nullopt);  // neither a kill failure nor the exit
}

// Termination refused (ERROR_ACCESS_DENIED): a working poll settles it, whether the process has
// ended or still runs; a process that still runs is waited for only briefly.
TEST_F(Core, RefusedTerminationWithAWorkingPollIsNoKillFailure) {
  for (const bool end_first : {true, false}) {
    CoreStatus s = started(kRunsOn);
    auto full = watch(s.pid.value(), PROCESS_TERMINATE | SYNCHRONIZE);
    if (end_first) {
      ASSERT_TRUE(::TerminateProcess(full.get(), 7));
      ASSERT_TRUE(ended_within(full.get(), 10000));
    }
    {
      // Hold only a handle that may not terminate.
      auto guard = state_.core.lock();
      (*guard)->core_process->process = watch(s.pid.value());
    }
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(core_detail::stop_child(state_.core, milliseconds(300)).ok());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(4));
    if (!end_first) {
      // Refused, so still running: waited for the bound only, then let go.
      EXPECT_GE(took, milliseconds(250));
      EXPECT_FALSE(ended_within(full.get(), 0));
    }
    auto status = core_status(state_).value();
    EXPECT_FALSE(status.running);
    EXPECT_EQ(status.last_error, std::nullopt) << "ended first: " << end_first;
    ::TerminateProcess(full.get(), 7);
    ASSERT_TRUE(ended_within(full.get(), 10000));
  }
}

// A kill failure is recorded; the wait after it is bounded and the handles are let go.
TEST_F(Core, KillFailureIsRecordedAndTheWaitBounded) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // never signalled
  {
    auto guard = state_.core.lock();
    (*guard)->core_process = ChildProcess{win32::UniqueHandle(event), win32::UniqueHandle()};
  }
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(core_detail::stop_child(state_.core, milliseconds(400)).ok());
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, milliseconds(350));
  EXPECT_LT(took, std::chrono::seconds(4));
  DWORD flags = 0;
  EXPECT_FALSE(::GetHandleInformation(event, &flags));  // closed
  auto s = core_status(state_).value();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.last_error, "Failed to kill sing-box: " + win32::os_error_text(ERROR_INVALID_HANDLE));
}

// A poll that fails lets go of the handles and records the failure.
TEST_F(Core, PollFailureIsRecorded) {
  HANDLE event = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);  // signalled, not a process
  {
    auto guard = state_.core.lock();
    (*guard)->core_process = ChildProcess{win32::UniqueHandle(event), win32::UniqueHandle()};
  }
  auto s = core_status(state_).value();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.last_error, "Failed to poll sing-box: " + win32::os_error_text(ERROR_INVALID_HANDLE));
  DWORD flags = 0;
  EXPECT_FALSE(::GetHandleInformation(event, &flags));
}

TEST_F(Core, PoisonedLockFailsEveryCommandAndTouchesNothing) {
  AppState poisoned;
  poison(poisoned.core);
  for (const auto& r :
       {start_core(paths_, poisoned, kRunsOn, "", 0), stop_core(poisoned), core_status(poisoned)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Failed to lock core state");
  }
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_FALSE(stop_child(poisoned.core).ok());
}

// A child started just before its lock is found poisoned is ended, not left running unowned.
TEST_F(Core, ChildOfAPoisonedStartIsTerminated) {
  CoreStatus s = started(kRunsOn);
  std::optional<ChildProcess> child;
  {
    auto guard = state_.core.lock();
    child = std::move((*guard)->core_process);
    (*guard)->core_process.reset();
  }
  auto watcher = watch(s.pid.value());
  PoisonMutex<CoreState> poisoned;
  poison(poisoned);
  auto r =
      core_detail::record_started(poisoned, std::move(*child), config_file(), log_file(), "", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to lock core state");
  EXPECT_TRUE(ended_within(watcher.get(), 0));
  EXPECT_EQ(exit_code_of(watcher.get()), 1u);
}

TEST_F(Core, SingBoxIsFoundBesideTheExecutableThenInTheSourceTree) {
  const fs::path backend = root_ / L"dev tree" / L"backend";
  const fs::path in_tree =
      root_ / L"dev tree" / L"resources" / L"sing-box" / L"windows-amd64" / L"sing-box.exe";
  fs::create_directories(backend);
  fs::create_directories(in_tree.parent_path());
  std::ofstream(in_tree) << "x";
  const fs::path nowhere = root_ / L"nowhere";

  auto beside = core_detail::find_sing_box(resources_, backend);
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(beside.value(), exe().native());
  EXPECT_EQ(resolve_sing_box_path(paths_).value(), exe().native());

  auto dev = core_detail::find_sing_box(nowhere, backend);
  ASSERT_TRUE(dev.ok());
  // The ".." stays in the path.
  EXPECT_EQ(dev.value(),
            backend.native() + L"\\..\\resources\\sing-box\\windows-amd64\\sing-box.exe");

  for (const auto& missing : {core_detail::find_sing_box(nowhere, nowhere),
                              core_detail::find_sing_box(nowhere, std::nullopt),
                              core_detail::find_sing_box(std::nullopt, std::nullopt)}) {
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), kMissingSingBox);
  }
}

}  // namespace
