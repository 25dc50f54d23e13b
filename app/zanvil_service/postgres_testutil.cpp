/*
 * Builds a private PostgreSQL cluster in a fresh folder under /tmp by running the server's own
 * programs through the shell. NewDatabase gives nothing until Start has succeeded, and Stop shuts
 * the server down and deletes the folder. Commands append their output to setup.log in that
 * folder, so it has to exist before the first one runs.
 */
#include "postgres_testutil.h"

#include <glob.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zanvil_service {

bool ThrowawayPostgres::Run(const std::string& command) const {
  return std::system((command + " >>" + dir_ + "/setup.log 2>&1").c_str()) == 0;
}

bool ThrowawayPostgres::Start(std::string* why, bool* missing) {
  *missing = false;
  // The newest installed server's programs.
  glob_t found{};
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    bin_ = found.gl_pathv[found.gl_pathc - 1];
    // Leaves the programs' folder: /usr/lib/postgresql/15/bin/initdb becomes
    // /usr/lib/postgresql/15/bin.
    bin_.resize(bin_.size() - std::string("/initdb").size());
  }
  globfree(&found);
  if (bin_.empty()) {
    *missing = true;
    *why = "the PostgreSQL server (Debian's postgresql) is not installed";
    return false;
  }
  char folder[] = "/tmp/zanvil_pg_XXXXXX";
  if (!mkdtemp(folder)) {
    *why = "no temporary folder";
    return false;
  }
  dir_ = folder;
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    // mkdtemp makes the folder for its owner alone, so nobody must own it before initdb can write
    // there.
    if (!nobody || chown(folder, nobody->pw_uid, nobody->pw_gid) != 0) {
      *why = "the cluster's folder cannot be given to the user nobody";
      return false;
    }
    as_user_ = "runuser -u nobody -- ";
  }
  if (!Run(as_user_ + bin_ + "/initdb -D " + dir_ + "/data -A trust -U zanvil -E UTF8 --no-locale")) {
    *why = "initdb failed (see " + dir_ + "/setup.log)";
    return false;
  }
  // Only a socket in the folder: no port of the machine's is taken.
  if (!Run(as_user_ + bin_ + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o \"-k " +
           dir_ + " -c listen_addresses='' -c fsync=off -c max_connections=200\" start")) {
    *why = "the PostgreSQL server did not start (see " + dir_ + "/server.log)";
    return false;
  }
  running_ = true;
  return true;
}

std::string ThrowawayPostgres::NewDatabase(const std::string& name) {
  if (!running_) return std::string();
  if (!Run(bin_ + "/psql -h " + dir_ + " -U zanvil -d postgres -q -c 'CREATE DATABASE " + name + "'"))
    return std::string();
  return "postgresql://zanvil@/" + name + "?host=" + dir_;
}

void ThrowawayPostgres::Stop() {
  // An immediate stop skips the orderly shutdown, since the data is deleted next; -w waits for the
  // server to end first.
  if (running_) Run(as_user_ + bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop");
  running_ = false;
  // The cleared dir_ makes a second Stop, such as the destructor's, do nothing.
  if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  dir_.clear();
}

}  // namespace zanvil_service
