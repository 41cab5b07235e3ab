// The Process* operations of the handler interface, each running its layer
// writer of portrayal/, on top of any back end: the writers take DBH_Base,
// so one definition serves SpatiaLite and PostGIS alike.
#pragma once

#include "portrayal/area_boundary.h"
#include "portrayal/area_fill.h"
#include "portrayal/area_marker.h"
#include "portrayal/area_tables.h"
#include "portrayal/light_layers.h"
#include "portrayal/line_layer.h"
#include "portrayal/point_icon.h"
#include "portrayal/soundings.h"
#include "portrayal/tiled_tables.h"

namespace portrayal {

template <typename Backend>
class WithLayerWriters : public Backend {
 public:
  void ProcessAreaCommonA() override { WriteAreaCommonA(*this); }
  void ProcessAreaCommonL() override { WriteAreaCommonL(*this); }
  void ProcessAreaCommonM() override { WriteAreaCommonM(*this); }
  // DEPARE, LNDARE, DRGARE, OBSTRN in this order; not the tiled tables.
  void ProcessAreaCustomize() override {
    ProcessAreaDEPARE();
    ProcessAreaLNDARE();
    ProcessAreaDRGARE();
    ProcessAreaOBSTRN();
  }
  void ProcessAreaDEPARE() override { WriteAreaDEPARE(*this); }
  void ProcessAreaLNDARE() override { WriteAreaLNDARE(*this); }
  void ProcessAreaDEPARETiled() override { WriteAreaDEPARETiled(*this); }
  void ProcessAreaLNDARETiled() override { WriteAreaLNDARETiled(*this); }
  void ProcessAreaDRGARE() override { WriteAreaDRGARE(*this); }
  void ProcessAreaOBSTRN() override { WriteAreaOBSTRN(*this); }
  void ProcessLineCommonML() override { WriteLineCommonML(*this); }
  void ProcessPointCommonIcon() override { WritePointCommonIcon(*this); }
  void ProcessPointSOUNDG() override { WritePointSOUNDG(*this); }
  void ProcessLightSectors() override { WriteLightSectors(*this); }
  void ProcessLightCharacters() override { WriteLightCharacters(*this); }
};

}  // namespace portrayal
