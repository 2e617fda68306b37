#include "support/ProcessUsage.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "OKAVision/Common/HelperPool.h"

namespace okaapi_test {

int ThreadCount() {
  int count = 0;
  if (DIR* directory = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != OKAVision::HelperPool::kHelperThreadName) ++count;
    }
    closedir(directory);
  }
  return count;
}

double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

}  // namespace okaapi_test
