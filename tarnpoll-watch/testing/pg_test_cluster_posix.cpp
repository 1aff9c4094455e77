// The throw-away PostgreSQL cluster of the tests (see pg_test_cluster.h),
// on POSIX processes: posix_spawn for initdb and for the keeper, which is
// a small shell script that runs the server and waits for its standard
// input, a pipe from this process, to close.
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "storing/database.h"
#include "testing/pg_test_cluster.h"

// Builds the cluster by running shell scripts and then asking the server over its socket whether
// it is ready. shared() makes one attempt per process; start() makes the folder, runs initdb to
// its end, then leaves a keeper running whose standard input is a pipe held open here. The write
// end of that pipe is what keeps the server alive: stop() closes it, and the kernel does so if the
// process dies. replica() repeats the same steps with pg_basebackup in place of initdb and a
// second keeper, so it needs the first server to be running.
extern char** environ;

namespace tarnpoll::watch {

namespace {

// $1 the folder, $2 the server binary, $3 its port, then the command that
// runs a program as the cluster's user (empty when not root). Signals from
// the terminal are ignored so that the cleaning up happens whatever
// stopped the tests.
constexpr const char* keeper_script = R"sh(
trap '' INT TERM HUP
dir=$1; server=$2; port=$3; shift 3
"$@" "$server" -D "$dir/data" -k "$dir" -p "$port" -c listen_addresses= -c fsync=off \
    -c synchronous_commit=off -c full_page_writes=off >"$dir/server.log" 2>&1 &
pg=$!
read -r _ || :
kill -INT "$pg" 2>/dev/null
i=0
while kill -0 "$pg" 2>/dev/null && [ "$i" -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -KILL "$pg" 2>/dev/null
wait "$pg" 2>/dev/null
rm -rf "$dir"
)sh";

// $1 is the folder, $2 initdb, and the rest a command prefix that vanishes from "$@" when empty.
// The user name and the trust rule are what conninfo() counts on, as it passes no password.
constexpr const char* initdb_script = R"sh(
dir=$1; initdb=$2; shift 2
cd "$dir" && "$@" "$initdb" -D "$dir/data" -U tarnpoll -A trust -E UTF8 --locale=C \
    --no-sync >"$dir/initdb.log" 2>&1
)sh";

// The folder of the server programs, or "" when none is found. A folder forced by the environment
// is taken as it is, without looking for initdb in it.
std::string server_bindir() {
    if (const char* forced = std::getenv("TARNPOLL_PG_BINDIR")) return forced;
    // Debian keeps the server programs by major version; the newest wins.
    std::string best;
    // With an error code, a missing /usr/lib/postgresql makes the loop empty instead of throwing.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string bin = entry.path().string() + "/bin";
        if (access((bin + "/initdb").c_str(), X_OK) == 0 && bin > best) best = bin;
    }
    return best;
}

// Runs /bin/sh -c script with args; stdin_fd (or /dev/null) as its input.
// Returns the pid, or -1.
int spawn_script(const char* script, const std::vector<std::string>& args, int stdin_fd) {
    // After -c and the script, the next argument becomes $0, so args start at $1.
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "tarnpoll-test-pg"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // These pointers lead into the strings of argv, which must not change or move until the spawn
    // is done.
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) {
        // The copy on descriptor 0 loses the close-on-exec flag, so the shell keeps it while the
        // pipe's own descriptors close.
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The text of a whole file, "" if it cannot be opened. The logs live in the folder that is being
// removed, so callers read them first.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::unique_ptr<pg_test_cluster> the_cluster;
std::string start_failure;
// Stays true after a failure as well: later calls get null and the same reason at once, without
// another initdb.
bool tried = false;

}  // namespace

pg_test_cluster* pg_test_cluster::shared(std::string* why) {
    if (!tried) {
        tried = true;
        // The constructor is private, so make_unique cannot be used here.
        std::unique_ptr<pg_test_cluster> c(new pg_test_cluster());
        if (c->start(start_failure)) the_cluster = std::move(c);
    }
    if (why != nullptr) *why = start_failure;
    return the_cluster.get();
}

bool pg_test_cluster::start(std::string& why) {
    std::string bindir = server_bindir();
    if (bindir.empty()) {
        why = "no PostgreSQL server programs (/usr/lib/postgresql/*/bin/initdb)";
        return false;
    }
    bool root = geteuid() == 0;
    // TMPDIR counts only when not root, since root's may be a folder that the user nobody cannot
    // enter.
    std::string base = root || std::getenv("TMPDIR") == nullptr ? "/tmp" : std::getenv("TMPDIR");
    std::string pattern = base + "/tarnpoll-pg.XXXXXX";
    // mkdtemp writes the final name over the X's, so pattern is the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "mkdtemp: " + std::string(std::strerror(errno));
        return false;
    }
    dir_ = pattern;
    std::vector<std::string> as_user;
    if (root) {
        const passwd* pw = getpwnam("nobody");
        const group* gr = getgrnam("nogroup");
        if (pw == nullptr || gr == nullptr || chown(dir_.c_str(), pw->pw_uid, gr->gr_gid) != 0) {
            why = "no user nobody and group nogroup to run PostgreSQL as";
            std::filesystem::remove_all(dir_);
            return false;
        }
        // setpriv replaces itself with the program it runs, so the pid the keeper signals is the
        // server's own. The keeper's shell stays root and can remove the files of nobody.
        as_user = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    chmod(dir_.c_str(), 0755);

    std::vector<std::string> args = {dir_, bindir + "/initdb"};
    args.insert(args.end(), as_user.begin(), as_user.end());
    int pid = spawn_script(initdb_script, args, -1);
    int status = -1;
    // The pid is tested first, because waitpid(-1) would wait for any child of the tests.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        why = "initdb failed: " + read_text(dir_ + "/initdb.log");
        std::filesystem::remove_all(dir_);
        return false;
    }

    int fds[2];
    // Close-on-exec matters for the write end: a keeper that inherited it would hold its own pipe
    // open and never see the end of its input.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = "pipe: " + std::string(std::strerror(errno));
        std::filesystem::remove_all(dir_);
        return false;
    }
    // With TCP off, the port only names the socket file in the folder, so a PostgreSQL already on
    // 5432 is not in the way. conninfo() and the pg_basebackup script use the same number.
    args = {dir_, bindir + "/postgres", "5432"};
    args.insert(args.end(), as_user.begin(), as_user.end());
    keeper_pid_ = spawn_script(keeper_script, args, fds[0]);
    close(fds[0]);
    keeper_pipe_ = fds[1];
    if (keeper_pid_ < 0) {
        why = "could not start the keeper of the server";
        close(keeper_pipe_);
        std::filesystem::remove_all(dir_);
        return false;
    }
    std::string ping = conninfo("postgres");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // PQping is OK only once the server accepts connections, not while it is starting. Only the
    // deadline ends the loop otherwise, even if the server has exited.
    while (PQping(ping.c_str()) != PQPING_OK) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The log must be read before stop(), which returns after the keeper has removed the
            // folder.
            why = "the server did not start: " + read_text(dir_ + "/server.log");
            stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string pg_test_cluster::conninfo(const std::string& dbname) const {
    // A host that begins with a slash is a socket folder to libpq. The values are not quoted, so
    // neither may contain a space.
    return "host=" + dir_ + " port=5432 user=tarnpoll dbname=" + dbname;
}

std::string pg_test_cluster::new_database() {
    // Counts up before the database is made, giving test1, test2 and so on; a name whose creation
    // failed is not tried again.
    std::string name = "test" + std::to_string(++databases_);
    auto admin = open_postgresql(conninfo("postgres"), {});
    admin->execute("CREATE DATABASE " + name);
    return conninfo(name);
}

std::string pg_test_cluster::replica(const std::string& dbname, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return std::string();
    };
    // One replica serves all databases, so a later call only names another one, without checking
    // that it has arrived there yet.
    if (!replica_dir_.empty())
        return "host=" + replica_dir_ + " port=5433 user=tarnpoll dbname=" + dbname;
    const std::string bindir = server_bindir();
    bool root = geteuid() == 0;
    std::string pattern =
        std::filesystem::path(dir_).parent_path().string() + "/tarnpoll-pg-replica.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return fail("mkdtemp: " + std::string(std::strerror(errno)));
    std::vector<std::string> as_user;
    if (root) {
        const passwd* pw = getpwnam("nobody");
        const group* gr = getgrnam("nogroup");
        if (pw == nullptr || gr == nullptr || chown(pattern.c_str(), pw->pw_uid, gr->gr_gid) != 0) {
            std::filesystem::remove_all(pattern);
            return fail("no user nobody to run the replica as");
        }
        as_user = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    }
    chmod(pattern.c_str(), 0755);
    // The whole cluster as it is now, with what a standby needs to follow
    // it (-R: standby.signal and primary_conninfo).
    std::vector<std::string> args = {pattern, bindir + "/pg_basebackup", dir_};
    args.insert(args.end(), as_user.begin(), as_user.end());
    // $3 is the first server's socket folder, which -h takes as a host. -X stream fetches the log
    // written during the copy, without which the copy could not be made consistent; the fast
    // checkpoint saves waiting for a spread-out one.
    constexpr const char* basebackup_script = R"sh(
dir=$1; basebackup=$2; primary=$3; shift 3
cd "$dir" && "$@" "$basebackup" -h "$primary" -p 5432 -U tarnpoll -D "$dir/data" -R -X stream \
    --checkpoint=fast >"$dir/basebackup.log" 2>&1
)sh";
    int pid = spawn_script(basebackup_script, args, -1);
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::string log = read_text(pattern + "/basebackup.log");
        std::filesystem::remove_all(pattern);
        return fail("pg_basebackup failed: " + log);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::filesystem::remove_all(pattern);
        return fail("pipe: " + std::string(std::strerror(errno)));
    }
    args = {pattern, bindir + "/postgres", "5433"};
    args.insert(args.end(), as_user.begin(), as_user.end());
    replica_keeper_pid_ = spawn_script(keeper_script, args, fds[0]);
    close(fds[0]);
    replica_keeper_pipe_ = fds[1];
    // Set before the wait below, since the ping string, the log's path and stop_replica() use it.
    replica_dir_ = pattern;
    if (replica_keeper_pid_ < 0) {
        stop_replica();
        return fail("could not start the keeper of the replica");
    }
    const std::string ping = "host=" + replica_dir_ + " port=5433 user=tarnpoll dbname=" + dbname;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PQping(ping.c_str()) != PQPING_OK) {
        if (std::chrono::steady_clock::now() > deadline) {
            // stop_replica() clears replica_dir_ and its keeper deletes the log, so the text is
            // taken first.
            std::string log = read_text(replica_dir_ + "/server.log");
            stop_replica();
            return fail("the replica did not start: " + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ping;
}

void pg_test_cluster::stop_replica() {
    if (replica_keeper_pipe_ >= 0) {
        // Ends the keeper's read. It interrupts the server, gives it about 10 seconds (100 sleeps
        // of 0.1) before killing it, then removes the folder; waitpid returns after that.
        close(replica_keeper_pipe_);
        replica_keeper_pipe_ = -1;
        int status;
        if (replica_keeper_pid_ > 0) waitpid(replica_keeper_pid_, &status, 0);
    }
    replica_keeper_pid_ = -1;
    // An empty name lets the next replica() make a new copy.
    replica_dir_.clear();
}

void pg_test_cluster::stop() {
    // The replica goes first, so that it does not lose the server it follows while still running.
    stop_replica();
    // Makes a second call harmless, as when the destructor follows an explicit stop().
    if (keeper_pipe_ < 0) return;
    close(keeper_pipe_);
    keeper_pipe_ = -1;
    int status;
    waitpid(keeper_pid_, &status, 0);
    keeper_pid_ = -1;
}

pg_test_cluster::~pg_test_cluster() { stop(); }

}  // namespace tarnpoll::watch
