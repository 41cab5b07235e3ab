#include "portrayal/database_handler.h"

#include "portrayal/dbhandler_spatialite.h"
#ifdef MARLUNE_POSTGIS
#include "portrayal/dbhandler_postgis.h"
#endif

namespace portrayal {

std::unique_ptr<db::DBH_Base> NewDatabaseHandler(const std::string& database,
                                                 const std::string& schema) {
#ifdef MARLUNE_POSTGIS
  if (db::ParseDatabaseTarget(database).backend == db::Backend::Postgres) {
    auto handler = std::make_unique<DBHandler_Postgis>();
    handler->schema = schema;
    return handler;
  }
#else
  (void)schema;
  // Without libpq a PostgreSQL argument is a file name like any other.
  (void)database;
#endif
  return std::make_unique<DBHandler_Spatialite>();
}

}  // namespace portrayal
