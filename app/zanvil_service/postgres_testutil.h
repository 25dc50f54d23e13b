// A throwaway PostgreSQL cluster for the service's tests: made in a
// temporary folder, reached over a Unix socket there only, and removed at
// the end. PostgreSQL refuses to run as root, so under root (as CI runs) the
// cluster runs as the user "nobody".
#ifndef ZANVIL_APP_ZANVIL_SERVICE_POSTGRES_TESTUTIL_H_
#define ZANVIL_APP_ZANVIL_SERVICE_POSTGRES_TESTUTIL_H_

#include <string>

namespace zanvil_service {

class ThrowawayPostgres {
 public:
  ~ThrowawayPostgres() { Stop(); }
  // False with the reason; *missing when the server programs are not
  // installed at all.
  bool Start(std::string* why, bool* missing);
  void Stop();
  // A new empty database in the cluster: its address, or "" on failure.
  std::string NewDatabase(const std::string& name);
  bool running() const { return running_; }

 private:
  bool Run(const std::string& command) const;

  std::string bin_;
  std::string dir_;
  std::string as_user_;  // "runuser -u nobody -- " under root
  bool running_ = false;
};

}  // namespace zanvil_service

#endif  // ZANVIL_APP_ZANVIL_SERVICE_POSTGRES_TESTUTIL_H_
