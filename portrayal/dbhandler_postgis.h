// The database handler the driver runs: the PostgreSQL database with the
// layer writers of portrayal/, one per Process* operation.
#pragma once

#include "db/postgis_database.h"

namespace portrayal {

using db::PostgisDatabase;

class DBHandler_Postgis final : public PostgisDatabase {
 public:
  DBHandler_Postgis() = default;

  void ProcessAreaCommonA() override;
  void ProcessAreaCommonL() override;
  void ProcessAreaCommonM() override;
  // DEPARE, LNDARE, DRGARE, OBSTRN in this order; not the tiled tables.
  void ProcessAreaCustomize() override;
  void ProcessAreaDEPARE() override;
  void ProcessAreaLNDARE() override;
  void ProcessAreaDEPARETiled() override;
  void ProcessAreaLNDARETiled() override;
  void ProcessAreaDRGARE() override;
  void ProcessAreaOBSTRN() override;
  void ProcessLineCommonML() override;
  void ProcessPointCommonIcon() override;
  void ProcessPointSOUNDG() override;
};

}  // namespace portrayal
