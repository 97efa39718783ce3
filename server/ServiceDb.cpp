#include "server/ServiceDb.h"

#include "platform/FileUtil.h"
#include "server/PasswordHash.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char* const kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
    number      INTEGER PRIMARY KEY,
    password    TEXT NOT NULL,
    nickname    TEXT NOT NULL DEFAULT '',
    first_name  TEXT NOT NULL DEFAULT '',
    surname     TEXT NOT NULL DEFAULT '',
    city        TEXT NOT NULL DEFAULT '',
    postal_code TEXT NOT NULL DEFAULT '',
    country     TEXT NOT NULL DEFAULT '',
    sex         INTEGER NOT NULL DEFAULT 0,
    birthday    TEXT NOT NULL DEFAULT '',
    verified    INTEGER NOT NULL DEFAULT 1,
    locked      INTEGER NOT NULL DEFAULT 0,
    lock_reason TEXT NOT NULL DEFAULT '',
    firewalled  INTEGER NOT NULL DEFAULT 0,
    webmaster   INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS groups (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    owner   INTEGER NOT NULL,
    name    TEXT NOT NULL,
    is_main INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS groups_owner ON groups(owner);
CREATE TABLE IF NOT EXISTS contacts (
    owner    INTEGER NOT NULL,
    contact  INTEGER NOT NULL,
    group_id INTEGER NOT NULL,
    nickname TEXT NOT NULL DEFAULT '',
    color    INTEGER NOT NULL DEFAULT 0,
    wc       INTEGER NOT NULL DEFAULT 0,
    aa       INTEGER NOT NULL DEFAULT 1,
    ch       INTEGER NOT NULL DEFAULT 1,
    ca       INTEGER NOT NULL DEFAULT 1,
    vi       INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (owner, contact)
);
CREATE INDEX IF NOT EXISTS contacts_contact ON contacts(contact);
CREATE TABLE IF NOT EXISTS ignores (
    owner   INTEGER NOT NULL,
    ignored INTEGER NOT NULL,
    PRIMARY KEY (owner, ignored)
);
CREATE INDEX IF NOT EXISTS ignores_ignored ON ignores(ignored);
CREATE TABLE IF NOT EXISTS offline_messages (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    to_number   INTEGER NOT NULL,
    from_number INTEGER NOT NULL,
    sent        TEXT NOT NULL,
    text        TEXT NOT NULL,
    kind        INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS offline_to ON offline_messages(to_number);
CREATE TABLE IF NOT EXISTS foreign_contacts (
    owner        INTEGER NOT NULL,
    network      INTEGER NOT NULL,
    ident        TEXT NOT NULL,
    group_number INTEGER NOT NULL DEFAULT 0,
    item_number  INTEGER NOT NULL DEFAULT 0,
    group_id     INTEGER NOT NULL DEFAULT 0,
    nickname     TEXT NOT NULL DEFAULT '',
    color        INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (owner, network, ident)
);
CREATE TABLE IF NOT EXISTS sender_contacts (
    number   INTEGER PRIMARY KEY,
    nickname TEXT NOT NULL,
    online   INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS paychat_texts (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    customer TEXT NOT NULL,
    sender   INTEGER NOT NULL,
    sent     TEXT NOT NULL,
    text     TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS paychat_customers (
    customer TEXT PRIMARY KEY,
    number   INTEGER NOT NULL,
    issued   TEXT NOT NULL
);
INSERT OR IGNORE INTO sender_contacts (number, nickname, online) VALUES
    (-1001, 'Lena (video chat)', 1), (-1002, 'Mia (video chat)', 1), (-1003, 'Sofia (video chat)', 0);
)SQL";
} // namespace

TStatement::TStatement(sqlite3* db, const char* sql) {
    if (db && sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(FStmt);
        FStmt = nullptr;
    }
}

TStatement::~TStatement() {
    sqlite3_finalize(FStmt);
}

TStatement& TStatement::Bind(int index, int64_t value) {
    if (FStmt)
        sqlite3_bind_int64(FStmt, index, value);
    return *this;
}

TStatement& TStatement::Bind(int index, const std::string& value) {
    if (FStmt)
        sqlite3_bind_text(FStmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
}

bool TStatement::Step() {
    return FStmt && sqlite3_step(FStmt) == SQLITE_ROW;
}

bool TStatement::Execute() {
    if (!FStmt)
        return false;
    int rc;
    while ((rc = sqlite3_step(FStmt)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

int64_t TStatement::Int(int column) const {
    return FStmt ? sqlite3_column_int64(FStmt, column) : 0;
}

std::string TStatement::Text(int column) const {
    if (!FStmt)
        return {};
    const unsigned char* data = sqlite3_column_text(FStmt, column);
    const int size = sqlite3_column_bytes(FStmt, column);
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

TServiceDb::~TServiceDb() {
    Close();
}

bool TServiceDb::Open(const std::string& dataFolder, std::string& error) {
    std::lock_guard lock(FMutex);
    if (!ForceDirectories(dataFolder)) {
        error = "cannot create the data folder " + dataFolder;
        return false;
    }
    // Passwords hashes, buddy lists and messages: readable by the service's own user only. SQLite
    // gives its journal files the database file's mode.
    chmod(dataFolder.c_str(), 0700);
    const std::string path = IncludeTrailingPathDelimiter(dataFolder) + "colvane.db";
    if (const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0)
        close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        chmod((path + suffix).c_str(), 0600);
    if (sqlite3_open_v2(path.c_str(), &FDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        error = FDb ? sqlite3_errmsg(FDb) : "cannot open " + path;
        Close();
        return false;
    }
    sqlite3_busy_timeout(FDb, 5000);
    if (!Exec("PRAGMA journal_mode=WAL;") || !Exec("PRAGMA foreign_keys=ON;") || !Exec(kSchema)) {
        error = sqlite3_errmsg(FDb);
        Close();
        return false;
    }
    return true;
}

void TServiceDb::Close() {
    std::lock_guard lock(FMutex);
    if (FDb) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

bool TServiceDb::Exec(const char* sql) {
    return FDb && sqlite3_exec(FDb, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool TServiceDb::AddAccount(const TAccountRecord& a, const std::string& password, std::string& error) {
    const std::string hash = HashPassword(password);
    if (hash.empty()) {
        error = "cannot hash the password";
        return false;
    }
    std::lock_guard lock(FMutex);
    TStatement st(FDb, "INSERT INTO accounts (number, password, nickname, first_name, surname, city, "
                       "postal_code, country, sex, birthday, verified, locked, lock_reason, firewalled, "
                       "webmaster) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    st.Bind(1, a.Number).Bind(2, hash).Bind(3, a.Nickname).Bind(4, a.FirstName).Bind(5, a.Surname);
    st.Bind(6, a.City).Bind(7, a.PostalCode).Bind(8, a.Country).Bind(9, a.Sex).Bind(10, a.Birthday);
    st.Bind(11, a.Verified ? 1 : 0).Bind(12, a.Locked ? 1 : 0).Bind(13, a.LockReason);
    st.Bind(14, a.Firewalled ? 1 : 0).Bind(15, a.WebmasterID);
    if (!st.Execute()) {
        error = FDb ? sqlite3_errmsg(FDb) : "no store";
        return false;
    }
    // Every buddy list starts with its main group, where contacts the service adds go.
    TStatement group(FDb, "INSERT INTO groups (owner, name, is_main) VALUES (?, 'Contacts', 1)");
    group.Bind(1, a.Number).Execute();
    return true;
}

bool TServiceDb::SetProfile(const TAccountRecord& a) {
    std::lock_guard lock(FMutex);
    TStatement st(FDb,
                  "UPDATE accounts SET nickname = ?, first_name = ?, surname = ?, city = ?, postal_code = ?, "
                  "country = ?, sex = ?, birthday = ? WHERE number = ?");
    st.Bind(1, a.Nickname).Bind(2, a.FirstName).Bind(3, a.Surname).Bind(4, a.City).Bind(5, a.PostalCode);
    st.Bind(6, a.Country).Bind(7, a.Sex).Bind(8, a.Birthday).Bind(9, a.Number);
    return st.Execute() && sqlite3_changes(FDb) > 0;
}

bool TServiceDb::UpdateFlag(const char* sql, uint32_t number, int value, const std::string* text) {
    std::lock_guard lock(FMutex);
    TStatement st(FDb, sql);
    st.Bind(1, value);
    if (text) {
        st.Bind(2, *text).Bind(3, number);
    } else {
        st.Bind(2, number);
    }
    return st.Execute() && sqlite3_changes(FDb) > 0;
}

bool TServiceDb::SetVerified(uint32_t number, bool verified) {
    return UpdateFlag("UPDATE accounts SET verified = ? WHERE number = ?", number, verified ? 1 : 0);
}

bool TServiceDb::SetLocked(uint32_t number, bool locked, const std::string& reason) {
    return UpdateFlag("UPDATE accounts SET locked = ?, lock_reason = ? WHERE number = ?", number,
                      locked ? 1 : 0, &reason);
}

bool TServiceDb::SetFirewalled(uint32_t number, bool firewalled) {
    return UpdateFlag("UPDATE accounts SET firewalled = ? WHERE number = ?", number, firewalled ? 1 : 0);
}

bool TServiceDb::SetPassword(uint32_t number, const std::string& password) {
    const std::string hash = HashPassword(password);
    std::lock_guard lock(FMutex);
    TStatement st(FDb, "UPDATE accounts SET password = ? WHERE number = ?");
    st.Bind(1, hash).Bind(2, number);
    return !hash.empty() && st.Execute() && sqlite3_changes(FDb) > 0;
}

namespace {
constexpr const char* kAccountColumns =
    "SELECT number, nickname, first_name, surname, city, postal_code, country, sex, birthday, verified, "
    "locked, lock_reason, firewalled, webmaster FROM accounts";

TAccountRecord ReadAccount(const TStatement& st) {
    TAccountRecord a;
    a.Number = static_cast<uint32_t>(st.Int(0));
    a.Nickname = st.Text(1);
    a.FirstName = st.Text(2);
    a.Surname = st.Text(3);
    a.City = st.Text(4);
    a.PostalCode = st.Text(5);
    a.Country = st.Text(6);
    a.Sex = static_cast<int>(st.Int(7));
    a.Birthday = st.Text(8);
    a.Verified = st.Int(9) != 0;
    a.Locked = st.Int(10) != 0;
    a.LockReason = st.Text(11);
    a.Firewalled = st.Int(12) != 0;
    a.WebmasterID = static_cast<int32_t>(st.Int(13));
    return a;
}
} // namespace

std::optional<TAccountRecord> TServiceDb::FindAccount(uint32_t number) {
    std::lock_guard lock(FMutex);
    TStatement st(FDb, (std::string(kAccountColumns) + " WHERE number = ?").c_str());
    st.Bind(1, number);
    if (!st.Step())
        return std::nullopt;
    return ReadAccount(st);
}

std::vector<TAccountRecord> TServiceDb::ListAccounts() {
    std::lock_guard lock(FMutex);
    TStatement st(FDb, (std::string(kAccountColumns) + " ORDER BY number").c_str());
    std::vector<TAccountRecord> out;
    while (st.Step())
        out.push_back(ReadAccount(st));
    return out;
}

TLoginCheck TServiceDb::CheckLogin(uint32_t number, const std::string& password, std::string* lockReason) {
    std::string stored;
    bool known = false, verified = false, locked = false;
    std::string reason;
    {
        std::lock_guard lock(FMutex);
        TStatement st(FDb, "SELECT password, verified, locked, lock_reason FROM accounts WHERE number = ?");
        st.Bind(1, number);
        if (st.Step()) {
            known = true;
            stored = st.Text(0);
            verified = st.Int(1) != 0;
            locked = st.Int(2) != 0;
            reason = st.Text(3);
        }
    }
    // The hash is checked outside the lock: it is deliberately slow. An unknown number is checked
    // against a hash of the same cost, so the answer's time does not tell which numbers exist.
    if (!known) {
        VerifyPassword(password, DummyPasswordHash());
        return TLoginCheck::lcWrong;
    }
    if (!VerifyPassword(password, stored))
        return TLoginCheck::lcWrong;
    if (NeedsRehash(stored))
        SetPassword(number, password);
    if (locked) {
        if (lockReason)
            *lockReason = reason;
        return TLoginCheck::lcLocked;
    }
    return verified ? TLoginCheck::lcOk : TLoginCheck::lcUnverified;
}
