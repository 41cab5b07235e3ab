/*
 * Each Process* operation of the PostgreSQL handler calls its layer writer on the handler itself,
 * so the writer reads the handler's bound chart and writes its rows through this handler.
 */
#include "portrayal/dbhandler_postgis.h"

#include "portrayal/area_boundary.h"
#include "portrayal/area_fill.h"
#include "portrayal/area_marker.h"
#include "portrayal/area_tables.h"
#include "portrayal/line_layer.h"
#include "portrayal/point_icon.h"
#include "portrayal/soundings.h"
#include "portrayal/tiled_tables.h"

namespace portrayal {

void DBHandler_Postgis::ProcessAreaCommonA() { portrayal::WriteAreaCommonA(*this); }

void DBHandler_Postgis::ProcessAreaCommonL() { portrayal::WriteAreaCommonL(*this); }

void DBHandler_Postgis::ProcessAreaCommonM() { portrayal::WriteAreaCommonM(*this); }

// Writes the four dedicated tables in a fixed order: DEPARE, LNDARE, DRGARE, OBSTRN. The tiled
// tables are not part of it.
void DBHandler_Postgis::ProcessAreaCustomize() {
  ProcessAreaDEPARE();
  ProcessAreaLNDARE();
  ProcessAreaDRGARE();
  ProcessAreaOBSTRN();
}

void DBHandler_Postgis::ProcessAreaDEPARE() { WriteAreaDEPARE(*this); }

void DBHandler_Postgis::ProcessAreaLNDARE() { WriteAreaLNDARE(*this); }

// The tiled depth and land tables run only through these operations of their own.
void DBHandler_Postgis::ProcessAreaDEPARETiled() { WriteAreaDEPARETiled(*this); }

void DBHandler_Postgis::ProcessAreaLNDARETiled() { WriteAreaLNDARETiled(*this); }

void DBHandler_Postgis::ProcessAreaDRGARE() { WriteAreaDRGARE(*this); }

void DBHandler_Postgis::ProcessAreaOBSTRN() { WriteAreaOBSTRN(*this); }

void DBHandler_Postgis::ProcessLineCommonML() { portrayal::WriteLineCommonML(*this); }

void DBHandler_Postgis::ProcessPointCommonIcon() { portrayal::WritePointCommonIcon(*this); }

void DBHandler_Postgis::ProcessPointSOUNDG() { portrayal::WritePointSOUNDG(*this); }

}  // namespace portrayal
