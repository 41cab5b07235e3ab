// Placeholder until the database layer lands.
#include "db/dbhandler.h"

DBHandler_Spatialite::~DBHandler_Spatialite() { CloseDatabase(); }
void DBHandler_Spatialite::OpenDatabase(const std::string&) {}
void DBHandler_Spatialite::BindChart(Chart* boundChart) { chart = boundChart; }
void DBHandler_Spatialite::InitChartLevelTables() {}
bool DBHandler_Spatialite::RecordExists(const std::string&, int) { return false; }
void DBHandler_Spatialite::ProcessAreaCustomize() {
  ProcessAreaDEPARE();
  ProcessAreaLNDARE();
  ProcessAreaDRGARE();
  ProcessAreaOBSTRN();
}
void DBHandler_Spatialite::CloseDatabase() {}
void DBHandler_Spatialite::CreateTiledTables() {}
void DBHandler_Spatialite::EnsureGeometryColumn(const std::string&, const std::string&) {}
void DBHandler_Spatialite::ProcessAreaDEPARE() {}
void DBHandler_Spatialite::ProcessAreaLNDARE() {}
void DBHandler_Spatialite::ProcessAreaDRGARE() {}
void DBHandler_Spatialite::ProcessAreaOBSTRN() {}
void DBHandler_Spatialite::ProcessAreaDEPARETiled() {}
void DBHandler_Spatialite::ProcessAreaLNDARETiled() {}
