// New databases for the storage tests (see test_databases.h).
#include "testing/test_databases.h"

#include <filesystem>
#include <random>
#include <vector>

#include "testing/pg_test_cluster.h"

namespace tarnpoll::watch {

namespace {

struct folders {
    std::vector<std::string> made;
    ~folders() {
        std::error_code ec;
        for (const std::string& f : made) std::filesystem::remove_all(f, ec);
    }
};

folders& all_folders() {
    static folders f;
    return f;
}

}  // namespace

std::string test_folder() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int i = 0;; ++i) {
        std::filesystem::path p =
            base / ("tarnpoll-watch-test-" + std::to_string(random()) + "-" + std::to_string(i));
        std::error_code ec;
        if (std::filesystem::create_directory(p, ec)) {
            all_folders().made.push_back(p.string());
            return p.string();
        }
    }
}

std::string new_test_database(database::dialect d, std::string* skip) {
    if (d == database::dialect::sqlite) return test_folder() + "/watch.db";
    pg_test_cluster* cluster = pg_test_cluster::shared(skip);
    if (cluster == nullptr) return "";
    return cluster->new_database();
}

}  // namespace tarnpoll::watch
