#pragma once
// The service's storage behind one interface: a connection that prepares statements with "?"
// placeholders, on SQLite (the embedded default, one file in the data folder) or PostgreSQL
// (libpq; several service nodes can share one database). Statements are written in SQLite's
// dialect; the PostgreSQL connection translates the few differences (INSERT OR IGNORE / OR
// REPLACE, BLOB, placeholders). Every value is bound, never part of the SQL text.
#include <cstdint>
#include <memory>
#include <string>

class TSqlStatementImpl {
public:
    virtual ~TSqlStatementImpl() = default;
    virtual void Bind(int index, int64_t value) = 0;
    virtual void Bind(int index, const std::string& value) = 0;
    virtual bool Step() = 0;    // true while a row is available
    virtual bool Execute() = 0; // runs to completion; true on success
    virtual int64_t Int(int column) const = 0;
    virtual std::string Text(int column) const = 0;
};

class TSqlConnection {
public:
    virtual ~TSqlConnection() = default;
    // Null when the statement does not compile.
    virtual std::unique_ptr<TSqlStatementImpl> Prepare(const std::string& sql) = 0;
    // Runs statements without values (the schema).
    virtual bool Exec(const std::string& sql) = 0;
    // The key of the last row inserted with a generated key.
    virtual int64_t LastInsertId() = 0;
    // Rows changed by the last statement.
    virtual int64_t Changes() = 0;
    virtual std::string LastError() = 0;
    virtual bool IsPostgres() const = 0;
};

// A connection to the SQLite file at path (created when missing).
std::unique_ptr<TSqlConnection> OpenSqlite(const std::string& path, std::string& error);
// A connection to PostgreSQL: a libpq connection string ("host=... dbname=..." or a URI).
std::unique_ptr<TSqlConnection> OpenPostgres(const std::string& conninfo, std::string& error);
// SQLite's dialect as the service writes it, in PostgreSQL's (exposed for tests).
std::string ToPostgresSql(const std::string& sql);
