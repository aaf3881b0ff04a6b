#pragma once

#include "backend/ConnectionPool.h"
#include "backend/Storage.h"

namespace tavrin::backend {

// The storage operations written once over the shared schema, for any SQL engine that has a
// connector.
class SqlStorage final : public Storage {
public:
    // Creates the schema when it is missing and brings an older one up to date; throws
    // StorageError when the database cannot be used.
    explicit SqlStorage(SqlConnector connect);

    void ping() override;
    bool addApp(const std::string& tokenDigest, const std::string& config) override;
    bool setConfig(const std::string& tokenDigest, const std::string& config) override;
    std::optional<std::string> config(const std::string& tokenDigest) override;
    std::vector<AppSummary> apps() override;
    bool registerDevice(const std::string& tokenDigest, const Device& device) override;
    bool clearIdentity(const std::string& tokenDigest, const std::string& deviceToken) override;
    std::vector<Device> devices(const std::string& tokenDigest,
                                const DeviceFilter& filter) override;
    bool removeDevice(const std::string& tokenDigest, const std::string& deviceToken) override;

private:
    // Runs work on a borrowed connection; with write, inside one transaction that is rolled back
    // when work throws.
    // A connection taken from the idle ones that turns out broken is replaced and the work run
    // once more.
    template <typename Work>
    auto run(bool write, Work work);
    template <typename Work>
    auto attempt(ConnectionPool::Lease& connection, bool write, Work& work);

    ConnectionPool pool_;
};

}  // namespace tavrin::backend
