/*
 * Binds the SpatiaLite handler's Process* operations to the portrayal layer writers. Each passes
 * the handler itself; the writer reads its bound chart and optional feature filter and fills its
 * tables.
 */
#include "portrayal/dbhandler_spatialite.h"

#include "portrayal/area_boundary.h"
#include "portrayal/area_fill.h"
#include "portrayal/area_marker.h"
#include "portrayal/area_tables.h"
#include "portrayal/line_layer.h"
#include "portrayal/point_icon.h"
#include "portrayal/soundings.h"
#include "portrayal/tiled_tables.h"

namespace portrayal {

void DBHandler_Spatialite::ProcessAreaCommonA() { portrayal::WriteAreaCommonA(*this); }

void DBHandler_Spatialite::ProcessAreaCommonL() { portrayal::WriteAreaCommonL(*this); }

void DBHandler_Spatialite::ProcessAreaCommonM() { portrayal::WriteAreaCommonM(*this); }

// Runs the untiled dedicated tables one after another in the order DEPARE, LNDARE, DRGARE, OBSTRN;
// each writer call commits its own rows.
void DBHandler_Spatialite::ProcessAreaCustomize() {
  ProcessAreaDEPARE();
  ProcessAreaLNDARE();
  ProcessAreaDRGARE();
  ProcessAreaOBSTRN();
}

void DBHandler_Spatialite::ProcessAreaDEPARE() { WriteAreaDEPARE(*this); }

void DBHandler_Spatialite::ProcessAreaLNDARE() { WriteAreaLNDARE(*this); }

// The tiled variants stay outside ProcessAreaCustomize and run as operations of their own.
void DBHandler_Spatialite::ProcessAreaDEPARETiled() { WriteAreaDEPARETiled(*this); }

void DBHandler_Spatialite::ProcessAreaLNDARETiled() { WriteAreaLNDARETiled(*this); }

void DBHandler_Spatialite::ProcessAreaDRGARE() { WriteAreaDRGARE(*this); }

void DBHandler_Spatialite::ProcessAreaOBSTRN() { WriteAreaOBSTRN(*this); }

void DBHandler_Spatialite::ProcessLineCommonML() { portrayal::WriteLineCommonML(*this); }

void DBHandler_Spatialite::ProcessPointCommonIcon() { portrayal::WritePointCommonIcon(*this); }

void DBHandler_Spatialite::ProcessPointSOUNDG() { portrayal::WritePointSOUNDG(*this); }

}  // namespace portrayal
