#include "RIRERI/ObjectTracker/Framework/TargetLoadError.h"

#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"

namespace RIRERI {

void logTargetLoadError(const TargetLoadError& error) {
  TALVIQ::Logger& logger = TALVIQ::Logger::instance();
  if (error.mMessage.code == TALVIQ::Messages::kTargetDoesNotExist.code) {
    logger.log(error.mMessage, error.mTargetName, error.mPath);
  } else {
    logger.log(error.mMessage);
  }
}

}  // namespace RIRERI
