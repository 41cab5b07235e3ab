// The database handler the driver runs: the SpatiaLite database with the
// layer writers of portrayal/, one per Process* operation.
#pragma once

#include "db/dbhandler.h"
#include "portrayal/layer_writers.h"

namespace portrayal {

using db::SpatialiteDatabase;

class DBHandler_Spatialite final : public WithLayerWriters<SpatialiteDatabase> {};

}  // namespace portrayal
