#pragma once
// The service's store: accounts, buddy lists and messages in one SQLite file in the data folder,
// or in a PostgreSQL database that several nodes share (see TSqlConnection). Every statement
// binds its values; no text from a client ever becomes part of SQL. One connection, serialised by
// a mutex.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/SqlConnection.h"

#include <memory>

struct TAccountRecord {
    uint32_t Number = 0;
    std::string Nickname;
    std::string FirstName;
    std::string Surname;
    std::string City;
    std::string PostalCode;
    std::string Country;
    int Sex = 0;
    std::string Birthday; // "yyyy-mm-dd" or empty
    bool Verified = true;
    bool Locked = false;
    std::string LockReason;
    bool Firewalled = false; // port checks of this account fail (a user behind a firewall)
    int32_t WebmasterID = 0;
};

// lcThrottled: too many failures lately; the password was not checked (see TLoginGuard).
enum class TLoginCheck { lcOk, lcWrong, lcUnverified, lcLocked, lcThrottled };

class TServiceDb {
public:
    TServiceDb() = default;
    ~TServiceDb();
    TServiceDb(const TServiceDb&) = delete;
    TServiceDb& operator=(const TServiceDb&) = delete;

    // Opens (and on first run creates) dataFolder + "colvane.db"; or, with a PostgreSQL connection
    // string in database, that database (the tables are created when missing).
    bool Open(const std::string& dataFolder, std::string& error, const std::string& database = "");
    void Close();

    bool AddAccount(const TAccountRecord& account, const std::string& password, std::string& error);
    bool SetVerified(uint32_t number, bool verified);
    bool SetLocked(uint32_t number, bool locked, const std::string& reason);
    bool SetFirewalled(uint32_t number, bool firewalled);
    bool SetPassword(uint32_t number, const std::string& password);
    // Nickname and the searchable profile fields.
    bool SetProfile(const TAccountRecord& account);
    std::optional<TAccountRecord> FindAccount(uint32_t number);
    std::vector<TAccountRecord> ListAccounts();

    // Checks a login; the lock reason is returned for lcLocked. An unknown number costs as much
    // as a wrong password. A right password stored with an older hash is hashed anew.
    TLoginCheck CheckLogin(uint32_t number, const std::string& password, std::string* lockReason = nullptr);

    // Runs fn with the open connection under the store's lock (for the service's other tables).
    template <typename Fn> auto WithDb(Fn&& fn) {
        std::lock_guard lock(FMutex);
        return fn(FDb.get());
    }

private:
    bool Exec(const char* sql);
    bool UpdateFlag(const char* sql, uint32_t number, int value, const std::string* text = nullptr);

    std::recursive_mutex FMutex;
    std::unique_ptr<TSqlConnection> FDb;
};

// A prepared statement that finalises itself.
class TStatement {
public:
    TStatement(TSqlConnection* db, const std::string& sql);
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    bool Ok() const { return FImpl != nullptr; }
    TStatement& Bind(int index, int64_t value);
    TStatement& Bind(int index, const std::string& value);
    bool Step();    // true while a row is available
    bool Execute(); // runs to completion; true on success
    int64_t Int(int column) const;
    std::string Text(int column) const;

private:
    std::unique_ptr<TSqlStatementImpl> FImpl;
};
