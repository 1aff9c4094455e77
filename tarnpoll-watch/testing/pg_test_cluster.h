// A throw-away PostgreSQL cluster for the tests: initdb into a temporary
// folder, the server listening only on a Unix socket in that folder, and a
// keeper process that stops the server and removes the folder when the
// test process ends, however it ends (a failed assertion, an abort, kill
// -9). As root the cluster runs as the user nobody, since initdb and the
// server refuse to run as root.
#pragma once

#include <string>

namespace tarnpoll::watch {

class pg_test_cluster {
  public:
    // The one cluster of the test process, started on the first call; null
    // when it cannot be started (no PostgreSQL server installed, initdb
    // failed): *why then says what happened.
    static pg_test_cluster* shared(std::string* why);

    // A connection string for a new, empty database of the cluster.
    std::string new_database();
    // The connection string of an existing database.
    std::string conninfo(const std::string& dbname) const;
    const std::string& socket_dir() const { return dir_; }

    // A streaming replica of the cluster, made by pg_basebackup and
    // running (read-only, in hot standby) on a Unix socket of its own;
    // the connection string of dbname on it, or "" with *why said. It is
    // stopped and removed with the cluster, or by stop_replica.
    std::string replica(const std::string& dbname, std::string* why);
    void stop_replica();

    // Stops the server and removes the folder now (also done at exit).
    void stop();

    pg_test_cluster(const pg_test_cluster&) = delete;
    pg_test_cluster& operator=(const pg_test_cluster&) = delete;
    ~pg_test_cluster();

  private:
    pg_test_cluster() = default;
    bool start(std::string& why);

    std::string dir_;
    int keeper_pid_ = -1;
    int keeper_pipe_ = -1;  // closing it tells the keeper to stop
    int databases_ = 0;
    std::string replica_dir_;
    int replica_keeper_pid_ = -1;
    int replica_keeper_pipe_ = -1;
};

}  // namespace tarnpoll::watch
