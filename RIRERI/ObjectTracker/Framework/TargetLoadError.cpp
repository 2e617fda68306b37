/*
 * Sends a TargetLoadError to the interface logger, choosing the message's arguments by which
 * message it carries.
 */
#include "RIRERI/ObjectTracker/Framework/TargetLoadError.h"

#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"

namespace RIRERI {

void logTargetLoadError(const TargetLoadError& error) {
  namespace Messages = TALVIQ::Messages;
  TALVIQ::Logger& logger = TALVIQ::Logger::instance();
  // The missing-target message is matched by code and the not-loaded one by text. Any other
  // message is logged with no arguments, so its name, path and reason are not logged.
  if (error.mMessage.code == Messages::kTargetDoesNotExist.code) {
    logger.log(error.mMessage, error.mTargetName, error.mPath);
  } else if (error.mMessage.text == Messages::kTargetNotLoaded.text) {
    logger.log(error.mMessage, error.mTargetName, error.mPath, error.mReason);
  } else {
    logger.log(error.mMessage);
  }
}

}  // namespace RIRERI
