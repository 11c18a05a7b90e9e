// The file-system pool: jobs start in the order they were submitted and
// come back on the loop that submitted them, cancellation of jobs that have
// not started, two loops submitting at once, every kind of libuv call the
// binding runs leaving its request as libuv's asynchronous form does
// (also when cancelled), and an environment torn down with many reads in
// flight.
//
// The tests that need the pool's threads held fill every one of them with
// a job that waits on a gate; the pool is process-wide, so they first wait
// until each thread has taken its gate.
#include "fs/fs_work_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/fs_pool_call.h"
#include "fs_test.h"

namespace fesk {
namespace fs {
namespace {

// A job made of two functions.
class TestJob final : public FsWorkJob {
 public:
  TestJob(std::function<void()> run, std::function<void(int)> done)
      : run_(std::move(run)), done_(std::move(done)) {}
  void Run() override {
    if (run_) run_();
  }
  void Done(int status) override { done_(status); }

 private:
  std::function<void()> run_;
  std::function<void(int)> done_;
};

// A loop of the test's own with a port on it, closed and checked at the end.
class PortLoop {
 public:
  PortLoop() {
    EXPECT_EQ(uv_loop_init(&loop_), 0);
    port_ = new FsWorkPort(&loop_);
    EXPECT_EQ(port_->Init(), 0);
  }
  ~PortLoop() {
    port_->CloseWhenIdle(
        [](FsWorkPort* port, void*) {
          uv_close(port->handle(),
                   [](uv_handle_t* handle) { delete FsWorkPort::FromHandle(handle); });
        },
        nullptr);
    uv_run(&loop_, UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(&loop_), 0) << "a handle was left open";
  }
  uv_loop_t* loop() { return &loop_; }
  FsWorkPort* port() { return port_; }
  void Run() { uv_run(&loop_, UV_RUN_DEFAULT); }

 private:
  uv_loop_t loop_;
  FsWorkPort* port_;
};

// Jobs that hold every pool thread until opened.
class Gates {
 public:
  explicit Gates(FsWorkPort* port) : count_(FsWorkPool::Get()->thread_count()) {
    for (unsigned i = 0; i < count_; ++i) {
      auto gate = std::make_unique<uv_sem_t>();
      EXPECT_EQ(uv_sem_init(gate.get(), 0), 0);
      uv_sem_t* sem = gate.get();
      gates_.push_back(std::move(gate));
      port->Submit(new TestJob(
          [this, sem] {
            ++held_;
            uv_sem_wait(sem);
            ++passed_;
          },
          [](int) {}));
    }
    while (held_.load() < count_) usleep(100);
  }
  ~Gates() {
    OpenAll();
    while (passed_.load() < count_) usleep(100);
    for (auto& gate : gates_) uv_sem_destroy(gate.get());
  }
  void Open(unsigned i) {
    if (opened_[i]) return;
    opened_[i] = true;
    uv_sem_post(gates_[i].get());
  }
  void OpenAll() {
    for (unsigned i = 0; i < count_; ++i) Open(i);
  }
  unsigned count() const { return count_; }

 private:
  const unsigned count_;
  std::atomic<unsigned> held_{0};
  std::atomic<unsigned> passed_{0};
  std::vector<std::unique_ptr<uv_sem_t>> gates_;
  std::vector<bool> opened_ = std::vector<bool>(count_);
};

TEST(FsWorkPoolTest, JobsStartInTheOrderTheyWereSubmitted) {
  PortLoop loop;
  std::mutex mutex;
  std::vector<int> ran, done;
  {
    Gates gates(loop.port());
    for (int i = 0; i < 5; ++i) {
      loop.port()->Submit(new TestJob(
          [&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(i);
          },
          [&, i](int status) {
            EXPECT_EQ(status, 0);
            done.push_back(i);
          }));
    }
    // One thread free: it takes the five one after the other.
    gates.Open(0);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (ran.size() == 5) break;
      }
      usleep(100);
    }
    gates.OpenAll();
    loop.Run();
  }
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(loop.port()->outstanding(), 0u);
}

TEST(FsWorkPoolTest, QueuedJobsCancelAndComeBackInTheOrderCancelled) {
  PortLoop loop;
  std::vector<std::string> done;
  std::atomic<int> ran{0};
  Gates gates(loop.port());
  TestJob* jobs[6];
  for (int i = 0; i < 6; ++i) {
    jobs[i] = new TestJob([&] { ++ran; },
                          [&, i](int status) {
                            done.push_back(std::to_string(i) + ":" +
                                           (status == UV_ECANCELED ? "cancelled" : "ran"));
                          });
    loop.port()->Submit(jobs[i]);
  }
  EXPECT_TRUE(loop.port()->Cancel(jobs[4]));
  EXPECT_TRUE(loop.port()->Cancel(jobs[1]));
  EXPECT_FALSE(loop.port()->Cancel(jobs[1])) << "already off the queue";
  EXPECT_TRUE(loop.port()->Cancel(jobs[2]));
  EXPECT_EQ(loop.port()->outstanding(), 6u + gates.count())
      << "a cancelled job is owed until its completion has run";
  // The cancelled ones come back from the loop, not from Cancel.
  EXPECT_TRUE(done.empty());
  gates.OpenAll();
  loop.Run();
  ASSERT_EQ(done.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(done.begin(), done.begin() + 3),
            (std::vector<std::string>{"4:cancelled", "1:cancelled", "2:cancelled"}));
  std::vector<std::string> rest(done.begin() + 3, done.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"0:ran", "3:ran", "5:ran"}));
  EXPECT_EQ(ran.load(), 3);
}

TEST(FsWorkPoolTest, ARunningJobIsNotCancelled) {
  PortLoop loop;
  uv_sem_t started, release;
  ASSERT_EQ(uv_sem_init(&started, 0), 0);
  ASSERT_EQ(uv_sem_init(&release, 0), 0);
  int status = 1;
  auto* job = new TestJob(
      [&] {
        uv_sem_post(&started);
        uv_sem_wait(&release);
      },
      [&](int s) { status = s; });
  loop.port()->Submit(job);
  uv_sem_wait(&started);
  EXPECT_FALSE(loop.port()->Cancel(job));
  uv_sem_post(&release);
  loop.Run();
  EXPECT_EQ(status, 0);
  uv_sem_destroy(&started);
  uv_sem_destroy(&release);
}

// Each loop keeps 16 chains of jobs going, as a program of file callbacks
// does; every completion must arrive on its own loop's thread.
TEST(FsWorkPoolTest, TwoLoopsAtOnceEachGetTheirOwnCompletions) {
  constexpr int kJobs = 5000;
  struct Side {
    int done = 0;
    int wrong_thread = 0;
    std::atomic<int> ran{0};
  } sides[2];
  auto drive = [&](Side* side) {
    PortLoop loop;
    const uv_thread_t self = uv_thread_self();
    int submitted = 0;
    std::function<void()> next = [&] {
      if (submitted == kJobs) return;
      ++submitted;
      loop.port()->Submit(new TestJob([side] { ++side->ran; },
                                      [&, side](int status) {
                                        EXPECT_EQ(status, 0);
                                        const uv_thread_t now = uv_thread_self();
                                        if (!uv_thread_equal(&now, &self)) ++side->wrong_thread;
                                        ++side->done;
                                        next();
                                      }));
    };
    for (int i = 0; i < 16; ++i) next();
    loop.Run();
  };
  std::thread first(drive, &sides[0]);
  std::thread second(drive, &sides[1]);
  first.join();
  second.join();
  for (const Side& side : sides) {
    EXPECT_EQ(side.done, kJobs);
    EXPECT_EQ(side.ran.load(), kJobs);
    EXPECT_EQ(side.wrong_thread, 0);
  }
}

// ---- libuv's calls ------------------------------------------------------------

// Holds every thread of libuv's own pool with work that waits.
class LibuvGates {
 public:
  explicit LibuvGates(uv_loop_t* loop) : works_(FsWorkPool::Get()->thread_count()) {
    EXPECT_EQ(uv_sem_init(&gate_, 0), 0);
    held_ = 0;
    passed_ = 0;
    for (uv_work_t& work : works_) {
      EXPECT_EQ(uv_queue_work(loop, &work,
                              [](uv_work_t*) {
                                ++held_;
                                uv_sem_wait(&gate_);
                                ++passed_;
                              },
                              [](uv_work_t*, int) {}),
                0);
    }
    while (held_.load() < works_.size()) usleep(100);
  }
  ~LibuvGates() {
    OpenAll();
    while (passed_.load() < works_.size()) usleep(100);
    uv_sem_destroy(&gate_);
  }
  void OpenAll() {
    for (; opened_ < works_.size(); ++opened_) uv_sem_post(&gate_);
  }

 private:
  static uv_sem_t gate_;
  static std::atomic<size_t> held_;
  static std::atomic<size_t> passed_;
  std::vector<uv_work_t> works_;
  size_t opened_ = 0;
};
uv_sem_t LibuvGates::gate_;
std::atomic<size_t> LibuvGates::held_;
std::atomic<size_t> LibuvGates::passed_;

// Every case runs twice, in a directory of its own each time: through
// libuv's asynchronous form and through the pool. What the completion sees
// (its description of the request, with the directory's name taken out)
// and what the call left on disk must be the same.
class FsPoolCallTest : public ::testing::Test {
 protected:
  enum Form { kLibuv, kPool };

  struct Setup {
    int fd = -1;
    uv_dir_t* dir = nullptr;
    uv_dirent_t dirents[8];
  };

  // `start` makes the call through Call(); `after` says what it left.
  struct Case {
    const char* name;
    std::function<int(FsPoolCallTest* test, Setup* setup)> start;
    std::function<std::string(FsPoolCallTest* test, Setup* setup)> after = nullptr;
    int open_flags = -1;    // the call gets a descriptor of "file" opened so
    bool open_dir = false;  // the call gets a stream of "sub" with room for 8
  };

  void SetUp() override {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/fesk-pool-test-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    tmp_ = pattern;
    ports_.emplace();
  }
  void TearDown() override {
    ports_.reset();
    nftw(
        tmp_.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

  // A fresh directory with a file, a link to it and a directory of three.
  std::string MakeBase(const std::string& name) {
    const std::string dir = tmp_ + "/" + name;
    EXPECT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    WriteFile(dir + "/file", "hello world");
    EXPECT_EQ(symlink("file", (dir + "/link").c_str()), 0);
    EXPECT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    for (const char* entry : {"a", "b", "c"}) WriteFile(dir + "/sub/" + entry, entry);
    return dir;
  }
  static void WriteFile(const std::string& path, const std::string& contents) {
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(contents.data(), 1, contents.size(), file);
    fclose(file);
  }
  static std::string ReadFile(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return "(missing)";
    std::string text;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, n);
    fclose(file);
    return text;
  }

  // A path in the case's directory, in storage that is scribbled over as
  // soon as the call has been made.
  const char* P(const std::string& name) {
    scratch_.push_back(base_ + "/" + name);
    return scratch_.back().c_str();
  }
  // `count` buffers of `size` bytes over the case's storage, in a list
  // that is scribbled over too.
  uv_buf_t* Bufs(unsigned count, unsigned size) {
    lists_.emplace_back(count);
    for (unsigned i = 0; i < count; ++i) lists_.back()[i] = uv_buf_init(storage_ + i * size, size);
    return lists_.back().data();
  }

  // fn(loop, req, args..., cb) in the case's form.
  template <typename Fn, typename... Args>
  int Call(Fn fn, Args... args) {
    if (form_ == kLibuv) return fn(ports_->loop(), &req_, args..., Record);
    return SubmitFsCall(ports_->port(), &ticket_, ports_->loop(), &req_, Record, fn, args...);
  }

  static void Record(uv_fs_t* req) {
    auto* test = static_cast<FsPoolCallTest*>(req->data);
    test->seen_ = test->Describe(req);
    test->completions_++;
  }

  std::string Relative(const char* path) const {
    if (path == nullptr) return "-";
    std::string text = path;
    const size_t at = text.find(base_);
    if (at != std::string::npos) text.replace(at, base_.size(), "<dir>");
    return text;
  }

  // What a completion can see of the request, then its clean-up.
  std::string Describe(uv_fs_t* req) {
    std::string path = Relative(req->path);
    std::string result = std::to_string(req->result);
    if (req->fs_type == UV_FS_OPEN && req->result >= 0) {
      result = "a descriptor";
      close(static_cast<int>(req->result));
    }
    if (req->fs_type == UV_FS_MKDTEMP && req->result == 0) {
      // The six letters that replace the Xs differ from run to run.
      path = path.substr(0, path.size() - 6) + "XXXXXX, made " +
             std::to_string(access(req->path, F_OK) == 0);
    }
    std::string text = "result " + result + " type " + std::to_string(req->fs_type) + " path " +
                       path + " new_path " + Relative(req->new_path) + " cb " +
                       (req->cb == Record ? "set" : "other");
    if (req->result >= 0) {
      std::vector<std::string> names;
      switch (req->fs_type) {
        case UV_FS_STAT:
        case UV_FS_LSTAT:
        case UV_FS_FSTAT:
          text += " ptr-is-statbuf " + std::to_string(req->ptr == &req->statbuf) + " size " +
                  std::to_string(req->statbuf.st_size) + " mode " +
                  std::to_string(req->statbuf.st_mode);
          break;
        case UV_FS_REALPATH:
        case UV_FS_READLINK:
          text += " text " + Relative(static_cast<const char*>(req->ptr));
          break;
        case UV_FS_SCANDIR: {
          uv_dirent_t entry;
          while (uv_fs_scandir_next(req, &entry) != UV_EOF) names.push_back(entry.name);
          break;
        }
        case UV_FS_READDIR: {
          auto* dir = static_cast<uv_dir_t*>(req->ptr);
          for (ssize_t i = 0; i < req->result; ++i) names.push_back(dir->dirents[i].name);
          break;
        }
        case UV_FS_OPENDIR:
          opened_dir_ = static_cast<uv_dir_t*>(req->ptr);
          text += " a stream " + std::to_string(opened_dir_ != nullptr);
          break;
        default:
          break;
      }
      std::sort(names.begin(), names.end());
      for (const std::string& name : names) text += " " + name;
    } else if (req->fs_type == UV_FS_READDIR || req->fs_type == UV_FS_CLOSEDIR) {
      text += " ptr-is-the-stream " + std::to_string(req->ptr == setup_->dir);
    }
    uv_fs_req_cleanup(req);
    text += " | cleaned: path " + std::string(req->path == nullptr ? "-" : "left") + " ptr " +
            (req->ptr == nullptr ? "-" : "left");
    return text;
  }

  // One case in one form, cancelled before it started when asked: the
  // call's own result, the completions, what the completion saw and what
  // `after` says.
  std::string RunCase(const Case& c, Form form, bool cancel = false) {
    form_ = form;
    base_ = MakeBase(std::string(c.name) + (form == kLibuv ? "-libuv" : "-pool") +
                     (cancel ? "-cancelled-" : "-") + std::to_string(runs_++));
    Setup setup;
    setup_ = &setup;
    if (c.open_flags >= 0) setup.fd = open((base_ + "/file").c_str(), c.open_flags);
    if (c.open_dir) {
      uv_fs_t open_req;
      EXPECT_EQ(uv_fs_opendir(nullptr, &open_req, (base_ + "/sub").c_str(), nullptr), 0);
      setup.dir = static_cast<uv_dir_t*>(open_req.ptr);
      uv_fs_req_cleanup(&open_req);
      setup.dir->dirents = setup.dirents;
      setup.dir->nentries = 8;
    }
    memset(&req_, 0, sizeof(req_));
    req_.data = this;
    memset(storage_, '.', sizeof(storage_));
    ticket_ = nullptr;
    seen_.clear();
    completions_ = 0;
    opened_dir_ = nullptr;
    // The pool's threads are held until the caller's paths and buffer
    // lists have been scribbled over, so a job that used them would show.
    std::unique_ptr<Gates> gates;
    std::unique_ptr<LibuvGates> libuv_gates;
    if (form == kPool) gates = std::make_unique<Gates>(ports_->port());
    if (cancel && form == kLibuv) libuv_gates = std::make_unique<LibuvGates>(ports_->loop());

    const int started = c.start(this, &setup);
    if (cancel && form == kLibuv) EXPECT_EQ(uv_cancel(reinterpret_cast<uv_req_t*>(&req_)), 0);
    if (cancel && form == kPool) {
      EXPECT_NE(ticket_, nullptr);
      if (ticket_ != nullptr) CancelFsCall(ticket_);
    }
    for (std::string& path : scratch_) std::fill(path.begin(), path.end(), '#');
    for (std::vector<uv_buf_t>& list : lists_) {
      std::fill(list.begin(), list.end(), uv_buf_init(nullptr, 0));
    }
    if (gates) gates->OpenAll();
    if (libuv_gates) libuv_gates->OpenAll();
    uv_run(ports_->loop(), UV_RUN_DEFAULT);
    EXPECT_EQ(ticket_, nullptr) << "a completed call leaves no ticket";

    std::string text = "started " + std::to_string(started) + " completions " +
                       std::to_string(completions_) + ": " + seen_;
    if (c.after) text += " after: " + c.after(this, &setup);
    if (setup.fd >= 0) close(setup.fd);
    if (opened_dir_ != nullptr) CloseDir(opened_dir_);
    // A closedir that ran, or was cancelled (libuv then frees the stream
    // but leaves its directory open), is the end of the stream.
    if (setup.dir != nullptr && c.name != std::string("closedir")) CloseDir(setup.dir);
    scratch_.clear();
    lists_.clear();
    return text;
  }

  static void CloseDir(uv_dir_t* dir) {
    uv_fs_t req;
    uv_fs_closedir(nullptr, &req, dir, nullptr);
    uv_fs_req_cleanup(&req);
  }

  static std::vector<Case> Cases();
  static const Case& Find(const std::vector<Case>& cases, const char* name) {
    return *std::find_if(cases.begin(), cases.end(),
                         [name](const Case& c) { return c.name == std::string(name); });
  }

  std::string tmp_;
  std::string base_;
  std::optional<PortLoop> ports_;
  Form form_ = kLibuv;
  uv_fs_t req_;
  void* ticket_ = nullptr;
  Setup* setup_ = nullptr;
  std::string seen_;
  int completions_ = 0;
  int runs_ = 0;
  uv_dir_t* opened_dir_ = nullptr;
  std::deque<std::string> scratch_;
  std::deque<std::vector<uv_buf_t>> lists_;
  char storage_[64] = {};
};

std::vector<FsPoolCallTest::Case> FsPoolCallTest::Cases() {
  using T = FsPoolCallTest;
  auto contents = [](const char* name) {
    return [name](T* t, Setup*) { return ReadFile(t->base_ + "/" + name); };
  };
  auto exists = [](const char* name) {
    return [name](T* t, Setup*) {
      struct stat info;
      return std::string(lstat((t->base_ + "/" + name).c_str(), &info) == 0 ? "exists" : "gone");
    };
  };
  auto storage = [](T* t, Setup*) { return std::string(t->storage_, 12); };
  return {
      {"open", [](T* t, Setup*) { return t->Call(uv_fs_open, t->P("file"), O_RDONLY, 0); }},
      {"open-missing",
       [](T* t, Setup*) { return t->Call(uv_fs_open, t->P("missing"), O_RDONLY, 0); }},
      {"read",
       [](T* t, Setup* s) {
         return t->Call(uv_fs_read, s->fd, t->Bufs(1, 11), 1u, int64_t{0});
       },
       storage, O_RDONLY},
      {"read-six-buffers",
       [](T* t, Setup* s) {
         return t->Call(uv_fs_read, s->fd, t->Bufs(6, 2), 6u, int64_t{0});
       },
       storage, O_RDONLY},
      {"read-no-buffers",
       [](T* t, Setup* s) {
         return t->Call(uv_fs_read, s->fd, t->Bufs(0, 0), 0u, int64_t{0});
       },
       nullptr, O_RDONLY},
      {"write-six-buffers",
       [](T* t, Setup* s) {
         memcpy(t->storage_, "abcdefghijkl", 12);
         return t->Call(uv_fs_write, s->fd, t->Bufs(6, 2), 6u, int64_t{0});
       },
       contents("file"), O_WRONLY},
      {"stat", [](T* t, Setup*) { return t->Call(uv_fs_stat, t->P("file")); }},
      {"stat-missing", [](T* t, Setup*) { return t->Call(uv_fs_stat, t->P("missing")); }},
      {"lstat", [](T* t, Setup*) { return t->Call(uv_fs_lstat, t->P("link")); }},
      {"fstat", [](T* t, Setup* s) { return t->Call(uv_fs_fstat, s->fd); }, nullptr, O_RDONLY},
      {"scandir", [](T* t, Setup*) { return t->Call(uv_fs_scandir, t->P("sub"), 0); }},
      {"opendir", [](T* t, Setup*) { return t->Call(uv_fs_opendir, t->P("sub")); }},
      {"readdir", [](T* t, Setup* s) { return t->Call(uv_fs_readdir, s->dir); }, nullptr, -1,
       true},
      {"closedir", [](T* t, Setup* s) { return t->Call(uv_fs_closedir, s->dir); }, nullptr, -1,
       true},
      {"realpath", [](T* t, Setup*) { return t->Call(uv_fs_realpath, t->P("link")); }},
      {"readlink", [](T* t, Setup*) { return t->Call(uv_fs_readlink, t->P("link")); }},
      {"mkdtemp", [](T* t, Setup*) { return t->Call(uv_fs_mkdtemp, t->P("tXXXXXX")); }},
      {"copyfile",
       [](T* t, Setup*) { return t->Call(uv_fs_copyfile, t->P("file"), t->P("copy"), 0); },
       contents("copy")},
      {"copyfile-exclusive",
       [](T* t, Setup*) {
         return t->Call(uv_fs_copyfile, t->P("file"), t->P("link"), UV_FS_COPYFILE_EXCL);
       }},
      {"copyfile-unknown-flags",
       [](T* t, Setup*) { return t->Call(uv_fs_copyfile, t->P("file"), t->P("copy"), 64); }},
      {"rename",
       [](T* t, Setup*) { return t->Call(uv_fs_rename, t->P("file"), t->P("renamed")); },
       contents("renamed")},
      {"link", [](T* t, Setup*) { return t->Call(uv_fs_link, t->P("file"), t->P("hard")); },
       contents("hard")},
      {"symlink",
       [](T* t, Setup*) { return t->Call(uv_fs_symlink, "file", t->P("soft"), 0); },
       contents("soft")},
      {"unlink", [](T* t, Setup*) { return t->Call(uv_fs_unlink, t->P("file")); },
       exists("file")},
      {"mkdir", [](T* t, Setup*) { return t->Call(uv_fs_mkdir, t->P("new"), 0755); },
       exists("new")},
      {"rmdir-not-empty", [](T* t, Setup*) { return t->Call(uv_fs_rmdir, t->P("sub")); }},
      {"ftruncate", [](T* t, Setup* s) { return t->Call(uv_fs_ftruncate, s->fd, int64_t{5}); },
       contents("file"), O_WRONLY},
      {"fsync", [](T* t, Setup* s) { return t->Call(uv_fs_fsync, s->fd); }, nullptr, O_RDONLY},
      {"chmod", [](T* t, Setup*) { return t->Call(uv_fs_chmod, t->P("file"), 0600); }},
      {"access-missing",
       [](T* t, Setup*) { return t->Call(uv_fs_access, t->P("missing"), F_OK); }},
      {"utime", [](T* t, Setup*) { return t->Call(uv_fs_utime, t->P("file"), 1.0, 2.0); }},
      {"close", [](T* t, Setup* s) {
         const int fd = s->fd;
         s->fd = -1;
         return t->Call(uv_fs_close, fd);
       }, nullptr, O_RDONLY},
  };
}

TEST_F(FsPoolCallTest, EachCallLeavesItsRequestAsLibuvDoes) {
  const std::vector<Case> cases = Cases();
  for (const Case& c : cases) EXPECT_EQ(RunCase(c, kPool), RunCase(c, kLibuv)) << c.name;
  // Spot checks, in case both forms went wrong alike.
  EXPECT_NE(RunCase(Find(cases, "read-six-buffers"), kPool, false).find("after: hello world."),
            std::string::npos);
  EXPECT_NE(RunCase(Find(cases, "read-no-buffers"), kPool, false)
                .find("started " + std::to_string(UV_EINVAL) + " completions 0"),
            std::string::npos);
}

TEST_F(FsPoolCallTest, ACancelledCallLeavesItsRequestAsLibuvDoes) {
  const std::vector<Case> cases = Cases();
  for (const char* name :
       {"open", "read-six-buffers", "stat", "readdir", "rename", "mkdtemp", "realpath"}) {
    const Case& c = Find(cases, name);
    const std::string pool = RunCase(c, kPool, true);
    EXPECT_EQ(pool, RunCase(c, kLibuv, true)) << name;
    EXPECT_NE(pool.find("result " + std::to_string(UV_ECANCELED)), std::string::npos) << pool;
  }
}

// ---- An environment's requests ------------------------------------------------

using FsPoolEnvironmentTest = FsTest;

// The end of a worker: its environment stopped from another thread and
// torn down with hundreds of reads in flight, those still queued
// cancelled, those running finished. Nothing may be left: the
// environment's destructor checks that no binding object is, the fixture
// that the loop closes without a handle open.
TEST_F(FsPoolEnvironmentTest, TornDownWithManyReadsInFlight) {
  WriteFile("data", std::string(1 << 16, 'x'));
  SetGlobal("file", Str(Path("data").c_str()));
  PortLoop other;
  auto gates = std::make_unique<Gates>(other.port());
  RunChecked(
      "var fd = fs.open(file, 0, 0, undefined, {});"
      "for (let i = 0; i < 400; i++) {"
      "  fs.read(fd, new Uint8Array(1 << 16), 0, 1 << 16, 0, i % 2 ? req() : fs.promiseMarker);"
      "}");
  EXPECT_EQ(env()->resources().requests_in_flight(), 400);
  // Some are taken by threads while the tear-down cancels the rest.
  gates->OpenAll();
  std::thread stopper([this] { env()->Stop(); });
  stopper.join();
  DestroyEnvironment();
  gates.reset();
  other.Run();
}

}  // namespace
}  // namespace fs
}  // namespace fesk
