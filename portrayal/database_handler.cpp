/*
 * Picks the database back end from the argument and removes an unused SpatiaLite file. PostgreSQL
 * is chosen only in a build with MARLUNE_POSTGIS and when the argument parses as a PostgreSQL
 * target.
 */
#include "portrayal/database_handler.h"

#include <sys/stat.h>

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
  // Every other argument, and every argument in a build without PostGIS, gets a SpatiaLite
  // handler.
  return std::make_unique<DBHandler_Spatialite>();
}

bool RemoveDatabaseWithoutCharts(const std::string& database) {
#ifdef MARLUNE_POSTGIS
  if (db::ParseDatabaseTarget(database).backend == db::Backend::Postgres) return false;
#endif
  // Only an existing regular file goes on to removal, so a missing path or a directory returns
  // false.
  struct stat st;
  return ::stat(database.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         db::RemoveSpatialiteWithoutCharts(database);
}

}  // namespace portrayal
