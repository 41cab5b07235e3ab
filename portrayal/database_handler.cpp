#include "portrayal/database_handler.h"

#include "portrayal/dbhandler_spatialite.h"

namespace portrayal {

std::unique_ptr<db::DBH_Base> NewDatabaseHandler(const std::string&) {
  return std::make_unique<DBHandler_Spatialite>();
}

}  // namespace portrayal
