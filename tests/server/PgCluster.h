#pragma once
// A throw-away PostgreSQL cluster for the storage tests: initdb and pg_ctl from Debian's postgresql
// package, on a Unix socket in a temporary folder (as the "postgres" user when the tests run as
// root), stopped and removed when the test program ends. Each caller gets a database of its own.
#include <cstdlib>
#include <glob.h>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "server/SqlConnection.h"

class TPgCluster {
public:
    // The cluster, started on first use; Ok() false (and Why() says why) when it cannot start.
    static TPgCluster& Get() {
        static TPgCluster cluster;
        return cluster;
    }
    bool Ok() const { return FOk; }
    const std::string& Why() const { return FWhy; }

    // A new empty database; its connection string, or "" on failure.
    std::string NewDatabase() {
        if (!FOk)
            return {};
        const std::string name = "colvane_test_" + std::to_string(++FCount);
        std::string error;
        auto admin = OpenPostgres(Conninfo("postgres"), error);
        if (!admin || !admin->Exec("DROP DATABASE IF EXISTS " + name) ||
            !admin->Exec("CREATE DATABASE " + name))
            return {};
        return Conninfo(name);
    }

    ~TPgCluster() {
        if (FOk)
            Run(FBin + "/pg_ctl -D '" + FDir + "/data' -m immediate -w stop >/dev/null 2>&1");
        if (!FDir.empty()) [[maybe_unused]]
            int rc = std::system(("rm -rf '" + FDir + "'").c_str());
    }

private:
    TPgCluster() {
        glob_t found{};
        if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) != 0 || found.gl_pathc == 0) {
            FWhy = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
            globfree(&found);
            return;
        }
        FBin = found.gl_pathv[found.gl_pathc - 1];
        FBin.erase(FBin.rfind('/'));
        globfree(&found);
        char templ[] = "/tmp/colvane-pg-XXXXXX";
        if (!mkdtemp(templ)) {
            FWhy = "no temporary folder";
            return;
        }
        FDir = templ;
        // PostgreSQL refuses to run as root.
        if (geteuid() == 0) {
            const passwd* pg = getpwnam("postgres");
            if (!pg || chown(FDir.c_str(), pg->pw_uid, pg->pw_gid) != 0) {
                FWhy = "running as root and no postgres user to run the cluster as";
                return;
            }
            FAs = "runuser -u postgres -- ";
        }
        if (Run(FBin + "/initdb -D '" + FDir + "/data' -A trust -U colvane -E UTF8 --locale=C.UTF-8 >'" +
                FDir + "/initdb.log' 2>&1") != 0) {
            FWhy = "initdb failed (see " + FDir + "/initdb.log)";
            return;
        }
        if (Run(FBin + "/pg_ctl -D '" + FDir + "/data' -l '" + FDir + "/server.log' -w -t 60 -o \"-k " +
                FDir + " -c listen_addresses='' -c fsync=off\" start >/dev/null 2>&1") != 0) {
            FWhy = "the cluster did not start (see " + FDir + "/server.log)";
            return;
        }
        FOk = true;
    }
    int Run(const std::string& command) { return std::system((FAs + command).c_str()); }
    std::string Conninfo(const std::string& database) const {
        return "host=" + FDir + " port=5432 user=colvane dbname=" + database;
    }

    bool FOk = false;
    std::string FWhy, FBin, FDir, FAs;
    int FCount = 0;
};
