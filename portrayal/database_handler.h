// The database handler for a database argument: the back end it names
// (db/postgis_connection.h: ParseDatabaseTarget) with the layer writers of
// portrayal/.
#pragma once

#include <memory>
#include <string>

#include "db/dbhandler.h"

namespace portrayal {

// Not yet opened: OpenDatabase takes the same argument. `schema` is the
// PostgreSQL schema the charts go to (a SpatiaLite file has none).
std::unique_ptr<db::DBH_Base> NewDatabaseHandler(const std::string& database,
                                                 const std::string& schema = "public");

// Removes the database `database` names when the back end made it for this
// run alone and it holds no chart: a SpatiaLite file (see
// db::RemoveSpatialiteWithoutCharts); a PostgreSQL database is never
// removed. True when removed. REQUIRES: no handler of this process has it open.
bool RemoveDatabaseWithoutCharts(const std::string& database);

}  // namespace portrayal
