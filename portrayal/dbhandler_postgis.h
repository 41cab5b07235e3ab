// The database handler the driver runs: the PostgreSQL database with the
// layer writers of portrayal/, one per Process* operation.
#pragma once

#include "db/postgis_database.h"
#include "portrayal/layer_writers.h"

namespace portrayal {

using db::PostgisDatabase;

class DBHandler_Postgis final : public WithLayerWriters<PostgisDatabase> {};

}  // namespace portrayal
