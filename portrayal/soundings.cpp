// Placeholder until this layer lands.
#include "db/dbhandler.h"

void DBHandler_Spatialite::ProcessPointSOUNDG() {}
