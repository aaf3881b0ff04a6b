#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::backend {

// A database failure (cannot open, connection lost, constraint broken). Storage operations throw
// it; the API answers 500 and the admin commands print it as their error.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection to the database broke or the database stopped answering: the connection is
// useless, and the operation may succeed on a new one.
class ConnectionLost : public StorageError {
public:
    using StorageError::StorageError;
};

// One device as the app registered it. Absent fields were not sent (or were cleared).
struct Device {
    std::string deviceToken;
    std::string platform;
    std::optional<std::string> userId;
    std::optional<std::string> userEmail;
    std::optional<std::string> userName;
    std::optional<std::vector<std::string>> userTags;

    friend bool operator==(const Device&, const Device&) = default;
};

struct DeviceFilter {
    std::optional<std::string> userId;
    std::optional<std::string> tag;
};

struct AppSummary {
    std::string tokenDigest;  // hex SHA-256 of the app token; the token itself is never stored
    std::string config;       // the configuration document as it was given
    long long devices = 0;
};

// Where apps and devices live. One schema behind every implementation; every operation is one
// transaction, so a failure leaves nothing half-written. Safe to call from many threads.
class Storage {
public:
    virtual ~Storage() = default;

    // Throws when the database cannot be reached.
    virtual void ping() = 0;

    // False when an app with this token digest exists already.
    virtual bool addApp(const std::string& tokenDigest, const std::string& config) = 0;
    // False when there is no such app.
    virtual bool setConfig(const std::string& tokenDigest, const std::string& config) = 0;
    virtual std::optional<std::string> config(const std::string& tokenDigest) = 0;
    virtual std::vector<AppSummary> apps() = 0;

    // Creates the device or replaces everything stored about it with what was sent now. False
    // when there is no such app.
    virtual bool registerDevice(const std::string& tokenDigest, const Device& device) = 0;
    // Forgets user id, e-mail and name of the device, and its tags when it had a user (they were
    // that user's); a device without a user keeps its tags. False when the device is not
    // registered with the app.
    virtual bool clearIdentity(const std::string& tokenDigest, const std::string& deviceToken) = 0;
    // The app's devices in the order of their first registration.
    virtual std::vector<Device> devices(const std::string& tokenDigest,
                                        const DeviceFilter& filter) = 0;
    // False when the device was not registered.
    virtual bool removeDevice(const std::string& tokenDigest, const std::string& deviceToken) = 0;
};

// "postgresql://..." or "postgres://..." opens PostgreSQL; anything else is the path of an SQLite
// database file, created when missing if create is set (otherwise a missing file is an error, so
// that a mistyped name does not quietly give an empty database). The schema is created or
// brought up to date.
std::unique_ptr<Storage> openStorage(const std::string& database, bool create = true);

}  // namespace tavrin::backend
