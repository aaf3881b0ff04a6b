#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "backend/SqlConnection.h"

namespace tavrin::backend {

// Idle connections kept for reuse: each request thread borrows one for the length of one
// operation, so connections are never shared between threads. A connection that failed is
// dropped rather than returned.
class ConnectionPool {
public:
    explicit ConnectionPool(SqlConnector connect) : connect_(std::move(connect)) {}

    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<SqlConnection> connection, bool reused)
            : pool_(pool), connection_(std::move(connection)), reused_(reused) {}
        ~Lease() {
            if (connection_ && healthy_)
                pool_.giveBack(std::move(connection_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        SqlConnection* operator->() const { return connection_.get(); }
        SqlConnection& operator*() const { return *connection_; }
        // After a failure the connection's state is unknown: close it instead of reusing it.
        void discard() { healthy_ = false; }
        // Taken from the idle ones rather than made for this lease: it may have gone stale
        // (the server restarted, a proxy dropped it) while it waited.
        bool reused() const { return reused_; }

    private:
        ConnectionPool& pool_;
        std::unique_ptr<SqlConnection> connection_;
        bool reused_ = false;
        bool healthy_ = true;
    };

    Lease borrow() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto connection = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(connection), true);
            }
        }
        return Lease(*this, connect_(), false);
    }

    // A new connection, after an idle one turned out broken. The other idle ones went through
    // the same (a restart of the server breaks them all): they are closed too.
    Lease fresh() {
        std::vector<std::unique_ptr<SqlConnection>> stale;
        {
            std::lock_guard lock(mutex_);
            stale.swap(idle_);
        }
        stale.clear();
        return Lease(*this, connect_(), false);
    }

private:
    void giveBack(std::unique_ptr<SqlConnection> connection) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }

    SqlConnector connect_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<SqlConnection>> idle_;
};

}  // namespace tavrin::backend
