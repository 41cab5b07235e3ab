// The Python face of the converter: argument conversion only; the work is in
// convertCharts. Paths are taken as the file system takes them: str through
// the file system encoding with surrogate escapes (os.fsencode), bytes as
// they are, os.PathLike through __fspath__.
#include <Python.h>
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "db/layer_schema.h"
#include "module/driver.h"
#include "db/finish.h"
#include "portrayal/dbhandler_spatialite.h"
#include "portrayal/point_rules.h"
#include "tiles/tile_source.h"

using db::LayerColumn;
using db::LayerDef;
using db::LayerSchema;
using db::kGeometryColumn;
using db::FindSecondGeometry;
using db::SecondGeometryColumn;
using db::TableColumns;

namespace py = pybind11;

namespace module {
namespace {

// The interpreter version the module accepts. InterpreterMatches compares these three characters
// and then requires a non-digit, so a version text starting "3.8.10" passes while "3.9.1" fails.
constexpr const char* kBuiltFor = "3.8";

// The core keeps no state between calls but is not written for two
// conversions at once in one process; other Python threads run meanwhile.
std::mutex gConversion;

// ascii(value): always encodable, whatever the value holds.
std::string Ascii(const py::handle& value) {
  // PyObject_ASCII returns a new reference or null. On failure the error is cleared, so callers
  // building a message never leave a Python exception pending.
  PyObject* text = PyObject_ASCII(value.ptr());
  if (!text) {
    PyErr_Clear();
    return "<unprintable>";
  }
  // The UTF-8 buffer belongs to `text`, so it is copied into `out` before the Py_DECREF below
  // releases it.
  const char* utf8 = PyUnicode_AsUTF8(text);
  std::string out = utf8 ? utf8 : "<unprintable>";
  if (!utf8) PyErr_Clear();
  Py_DECREF(text);
  return out;
}

// os.fsencode of `value` into `bytes`; false with `error` set (and no Python
// error pending) when it is no path.
bool FsEncode(const py::handle& value, std::string& bytes, std::string& error) {
  // PyOS_FSPath returns str or bytes as they are, or the result of __fspath__. Any other type
  // yields null with a TypeError, which is turned into `error` here.
  PyObject* path = PyOS_FSPath(value.ptr());
  if (!path) {
    error = "not a path (str, bytes or os.PathLike): " + Ascii(value);
    PyErr_Clear();
    return false;
  }
  PyObject* encoded =
      PyUnicode_Check(path) ? PyUnicode_EncodeFSDefault(path) : (Py_INCREF(path), path);
  Py_DECREF(path);
  if (!encoded) {
    error = "path cannot be encoded for the file system: " + Ascii(value);
    PyErr_Clear();
    return false;
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  // The bytes are copied out before `encoded` is released, because `data` points into that object.
  const bool ok = PyBytes_AsStringAndSize(encoded, &data, &size) == 0;
  if (ok) bytes.assign(data, static_cast<size_t>(size));
  Py_DECREF(encoded);
  if (!ok) {
    PyErr_Clear();
    error = "not a path: " + Ascii(value);
    return false;
  }
  // A path holding a NUL is refused because paths reach C calls as c_str() (see Exists), where the
  // bytes after the NUL would be cut off.
  if (bytes.find('\0') != std::string::npos) {
    error = "path contains a null byte: " + Ascii(value);
    return false;
  }
  return true;
}

// A bad db_path or resource_folder raises TypeError before any work starts. Unlike a chart
// element, it fails the whole call.
std::string PathArgument(const py::handle& value, const char* name) {
  std::string bytes, error;
  if (!FsEncode(value, bytes, error))
    throw py::type_error(std::string("incompatible function arguments: ") + name + ": " + error);
  return bytes;
}

// str and bytes are Python sequences too, so they are refused explicitly; otherwise a single path
// would be taken as a list of one-character paths.
std::vector<ChartInput> ChartInputs(const py::handle& chart_files) {
  if (!py::isinstance<py::sequence>(chart_files) || py::isinstance<py::str>(chart_files) ||
      py::isinstance<py::bytes>(chart_files))
    throw py::type_error(
        "incompatible function arguments: chart_files: expected a sequence of paths");
  std::vector<ChartInput> inputs;
  for (const py::handle& item : py::reinterpret_borrow<py::sequence>(chart_files)) {
    ChartInput input;
    // An element that cannot be encoded does not stop the call. It keeps its reason in `unusable`,
    // its ascii() text as `path`, and fails alone in the driver.
    if (!FsEncode(item, input.path, input.unusable))
      input.path = Ascii(item);  // shown in the result; never opened
    inputs.push_back(std::move(input));
  }
  return inputs;
}

// The inverse of FsEncode: bytes the file system encoding cannot decode come back as surrogate
// escapes, so a path given as str returns equal to itself. A decode failure raises the pending
// Python error.
py::object FsDecode(const std::string& bytes) {
  PyObject* text =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (!text) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

// -1 is ChartResult's default for an edition or update never read, so any negative value becomes
// None.
py::object IntOrNone(int value) {
  return value < 0 ? py::object(py::none()) : py::object(py::int_(value));
}
py::object TextOrNone(const std::string& value) {
  return value.empty() ? py::object(py::none()) : py::object(py::str(value));
}

// `input` must be the element this result belongs to; only it tells whether `r.path` holds file
// system bytes or ascii() text.
py::dict ResultDict(const ChartResult& r, const ChartInput& input) {
  py::dict rows;
  for (const auto& entry : r.rows) rows[py::str(entry.first)] = entry.second;
  py::list warnings;
  for (const std::string& line : r.warnings) warnings.append(FsDecode(line));
  py::list messages;
  for (const Reporter::Message& m : r.messages) messages.append(FsDecode(m.text));
  py::dict d;
  // For an unusable element the path already holds plain ascii() text, which is not decoded again
  // but passed on as str.
  d["path"] = input.unusable.empty() ? FsDecode(r.path) : py::str(r.path);
  d["name"] = r.chartName.empty() ? py::object(py::none()) : FsDecode(r.chartName);
  d["outcome"] = OutcomeWord(r.outcome);
  // The reason, warnings and messages are decoded like paths, so bytes from file names in them
  // survive as surrogate escapes rather than failing the decode.
  d["reason"] = FsDecode(r.reason);
  d["rows"] = rows;
  d["warnings"] = warnings;
  d["messages"] = messages;
  d["skipped_records"] = r.skippedRecords;
  d["seconds"] = r.seconds;
  d["edition"] = IntOrNone(r.edition);
  d["update"] = IntOrNone(r.updateNumber);
  d["issue_date"] = TextOrNone(r.issueDate);
  d["update_date"] = TextOrNone(r.updateDate);
  return d;
}

bool Exists(const std::string& path, struct stat* st) { return ::stat(path.c_str(), st) == 0; }

// All arguments are converted and the callbacks checked while the GIL is still held. A bad
// argument raises before the database is looked at.
py::list ConvertCharts(const py::object& db_path, const py::object& chart_files,
                       const py::object& resource_folder, const py::object& on_chart,
                       double busy_timeout, bool apply_updates, bool finish,
                       const py::object& on_finish, const std::string& schema, int workers) {
  const std::string db = PathArgument(db_path, "db_path");
  const std::string resources = PathArgument(resource_folder, "resource_folder");
  const std::vector<ChartInput> inputs = ChartInputs(chart_files);
  if (!on_chart.is_none() && !PyCallable_Check(on_chart.ptr()))
    throw py::type_error("on_chart: expected a callable or None");
  if (!on_finish.is_none() && !PyCallable_Check(on_finish.ptr()))
    throw py::type_error("on_finish: expected a callable or None");

  // Whether the database exists is recorded before conversion; with databaseExisted false the
  // driver removes a database this call created if no chart got written.
  struct stat before;
  const bool existed = Exists(db, &before);
  std::unique_ptr<py::error_already_set> callbackError;
  ConvertOptions options;
  options.busyTimeoutSeconds = busy_timeout;
  options.applyUpdates = apply_updates;
  // Calls from Python always overlap reading the next chart with writing the current one;
  // processCharts keeps the default of no overlap.
  options.overlap = true;
  options.finish = finish;
  options.databaseExisted = existed;
  options.schema = schema;
  // Zero or negative worker counts become 1: workers=0 or workers=-3 both run one loader.
  options.workers = workers < 1 ? 1 : workers;
  // The lambdas capture by reference; this is valid only because convertCharts returns before this
  // function's locals are destroyed.
  if (!on_finish.is_none())
    options.onFinish = [&](int classes, const std::string& error) {
      // The callbacks run while the GIL is released, so each takes it back before touching any
      // Python object.
      py::gil_scoped_acquire gil;
      try {
        on_finish(classes < 0 ? py::object(py::none()) : py::object(py::int_(classes)),
                  error.empty() ? py::object(py::none()) : FsDecode(error));
      } catch (py::error_already_set& e) {
        callbackError.reset(new py::error_already_set(std::move(e)));
        throw std::runtime_error("on_finish raised");
      }
    };
  // The nth onChart call is paired with inputs[n]. Results must therefore reach onChart once per
  // element and in input order, or the dicts get the wrong paths.
  size_t index = 0;
  if (!on_chart.is_none())
    options.onChart = [&](const ChartResult& result) {
      py::gil_scoped_acquire gil;
      try {
        on_chart(ResultDict(result, inputs[index++]));
      } catch (py::error_already_set& e) {
        callbackError.reset(new py::error_already_set(std::move(e)));
        throw std::runtime_error("on_chart raised");
      }
    };
  std::vector<ChartResult> results;
  {
    // The GIL is released before the mutex is taken. A thread holding the GIL while waiting on the
    // mutex would otherwise block the running conversion's callbacks, which need the GIL.
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(gConversion);
    try {
      results = convertCharts(db, inputs, resources, options);
    } catch (const std::exception&) {
      if (!callbackError) throw;
    }
    // The driver prints its tagged lines through C stdio. Flushing here puts them out before
    // control returns to Python and its own output.
    std::fflush(stdout);
  }
  // A callback's exception discards the results; the chart whose callback raised is already
  // committed.
  if (callbackError) throw std::move(*callbackError);
  py::list out;
  // results[i] is paired with inputs[i] for the path form, as in the onChart pairing.
  for (size_t i = 0; i < results.size(); ++i) out.append(ResultDict(results[i], inputs[i]));
  return out;
}

// Uses the default options: no callbacks, no overlap, no finish, and databaseExisted true, so a
// database created here is never removed. The results are dropped.
void ProcessCharts(const py::object& db_path, const py::object& chart_files,
                   const py::object& resource_folder) {
  const std::string db = PathArgument(db_path, "db_path");
  const std::string resources = PathArgument(resource_folder, "resource_folder");
  const std::vector<ChartInput> inputs = ChartInputs(chart_files);
  py::gil_scoped_release released;
  std::lock_guard<std::mutex> lock(gConversion);
  convertCharts(db, inputs, resources, ConvertOptions());
  std::fflush(stdout);
}

// The layer schema as data: what the converter creates, in creation order.
py::list LayerTables() {
  py::list layers;
  for (const LayerDef& layer : LayerSchema()) {
    py::list columns;
    for (const LayerColumn& column : TableColumns(layer))
      columns.append(py::make_tuple(column.name, column.type));
    // The geometry column is appended after the attribute columns from TableColumns, using the
    // layer's geometry type.
    columns.append(py::make_tuple(kGeometryColumn, layer.geometryType));
    py::dict entry;
    entry["prefix"] = layer.prefix;
    entry["geometry_type"] = layer.geometryType;
    entry["dimension"] = layer.dimension;
    entry["tiled"] = layer.tiled;
    entry["columns"] = columns;
    const SecondGeometryColumn* second = FindSecondGeometry(layer);
    entry["second_geometry"] =
        second ? py::object(py::make_tuple(second->column, second->geometryType))
               : py::object(py::none());
    // checkColumns is copied into a std::vector<std::string> so that pybind11 can cast it to a
    // list.
    entry["check_columns"] = py::cast(std::vector<std::string>(layer.checkColumns.begin(),
                                                               layer.checkColumns.end()));
    layers.append(entry);
  }
  return layers;
}

const char* OpWord(portrayal::Op op) {
  switch (op) {
    case portrayal::Op::In: return "in";
    case portrayal::Op::NotIn: return "not in";
    case portrayal::Op::NotEmpty: return "present";
    case portrayal::Op::Empty: return "absent";
    case portrayal::Op::LeadingIntIn: return "leading integer in";
    case portrayal::Op::AnyCode: return "lists";
  }
  // Reached only for a value outside the enumerators listed above.
  return "?";
}

// Every text row of the point icon rule blocks: (class, tests, category),
// each test (attribute, op word, literals or None); a TOPMAR row that defers
// to the shape table has the category None.
py::list PointRules() {
  py::list rows;
  // Each rule table is a pair of a row array and its row count, walked in first-match order.
  for (const auto& table : {portrayal::BuoyBeaconRuleRows(), portrayal::DaymarkTopmarkRuleRows(),
                            portrayal::PointRuleRows()}) {
    for (size_t i = 0; i < table.second; ++i) {
      const portrayal::Rule<int>& row = table.first[i];
      py::list tests;
      for (const portrayal::Test& t : row.tests) {
        // A row's tests end at the first test without an attribute; later slots are not read.
        if (!t.attribute) break;
        tests.append(py::make_tuple(t.attribute, OpWord(t.op),
                                    t.literals ? py::object(py::str(t.literals)) : py::none()));
      }
      // Only a TOPMAR row whose result is kTopmarkByShapeTable defers to the shape table. Any
      // other row reports its result as the category.
      const bool byShape = std::strcmp(row.objectClass, "TOPMAR") == 0 &&
                           row.result == portrayal::kTopmarkByShapeTable;
      const py::object category = byShape ? py::object(py::none()) : py::int_(row.result);
      rows.append(py::make_tuple(row.objectClass, py::tuple(tests), category));
    }
  }
  return rows;
}

// The CATEGORY the point icon layer stores for a feature of class `acronym`
// with `attributes` (acronym -> text as the cell holds it); a topmark may be
// placed on a buoy.
int PointCategoryOf(const std::string& acronym,
                    const std::map<std::string, std::string>& attributes, bool onFloatingAid) {
  // A throwaway chart is built around the one feature: class code 1 is `acronym` and code 2 is
  // BOYLAT. Attribute codes are numbered from 1 in the map's key order, so
  // {"COLOUR":"3","TOPSHP":"1"} gives COLOUR code 1 and TOPSHP code 2.
  s57::Chart chart;
  constexpr int kClass = 1, kBuoy = 2;
  chart.objectClassAcronyms[kClass] = acronym;
  chart.objectClassAcronyms[kBuoy] = "BOYLAT";
  s57::PointFeature feature;
  feature.OBJL = kClass;
  feature.RUIN = 1;
  int code = 0;
  for (const auto& attribute : attributes) {
    chart.attributeAcronyms[++code] = attribute.first;
    s57::AttributeEntry entry;
    entry.code = code;
    entry.value = attribute.second;
    feature.attributes.push_back(entry);
  }
  // With onFloatingAid, one default BOYLAT point is filed under class 2 of the chart so
  // PointCategory can find a buoy there.
  if (onFloatingAid) {
    s57::PointFeature buoy;
    buoy.OBJL = kBuoy;
    buoy.RUIN = 1;
    chart.pointFeaturesByClass[kBuoy].push_back(buoy);
  }
  // The handler points at the local chart, so it must not outlive this call.
  portrayal::DBHandler_Spatialite handler;
  handler.chart = &chart;
  return portrayal::PointCategory(handler, feature, acronym);
}

// TileSource: the tiles of a chart database, for Python. Tile making runs
// without the GIL; a walk takes it again only to hand each tile over.
py::bytes TileBytes(tiles::TileSource& source, int z, int x, int y) {
  std::string tile;
  {
    // Only tile making runs without the GIL; the bytes object is built after it is taken back.
    py::gil_scoped_release released;
    tile = source.Tile(z, x, y);
  }
  return py::bytes(tile);
}

py::dict TileMetadataDict(tiles::TileSource& source) {
  tiles::TileMetadata m;
  {
    py::gil_scoped_release released;
    m = source.Metadata();
  }
  py::dict out;
  out["bounds"] = py::make_tuple(m.west, m.south, m.east, m.north);
  // The center is the midpoint of the bounds and of the zoom range. Each vector layer is given the
  // source's overall zoom range.
  out["center"] =
      py::make_tuple((m.west + m.east) / 2, (m.south + m.north) / 2, (m.minzoom + m.maxzoom) / 2);
  out["minzoom"] = m.minzoom;
  out["maxzoom"] = m.maxzoom;
  py::list layers;
  for (const tiles::LayerFields& layer : m.layers) {
    py::dict entry;
    entry["id"] = layer.name;
    py::dict fields;
    for (const auto& field : layer.fields) fields[py::str(field.first)] = field.second;
    entry["fields"] = fields;
    entry["minzoom"] = m.minzoom;
    entry["maxzoom"] = m.maxzoom;
    layers.append(entry);
  }
  out["vector_layers"] = layers;
  return out;
}

// Calls on_tile(z, x, y, data) for every tile with features; a false
// return or an exception of on_tile stops the walk (the exception goes on).
void WalkTiles(tiles::TileSource& source, int minzoom, int maxzoom, const py::object& bboxes,
               const py::function& on_tile) {
  // The boxes are checked and cast while the GIL is held, because casting touches Python objects;
  // a box without exactly four numbers raises before the walk starts.
  std::vector<tiles::LonLatBox> boxes;
  if (!bboxes.is_none())
    for (const py::handle& b : bboxes) {
      const auto v = b.cast<std::vector<double>>();
      if (v.size() != 4) throw py::value_error("a box is (west, south, east, north)");
      boxes.push_back({v[0], v[1], v[2], v[3]});
    }
  bool failed = false;
  {
    py::gil_scoped_release released;
    source.Walk(minzoom, maxzoom, boxes, [&](int z, int x, int y, const std::string& tile) {
      py::gil_scoped_acquire acquired;
      try {
        py::object more = on_tile(z, x, y, py::bytes(tile));
        return more.is_none() || more.cast<bool>();
      } catch (py::error_already_set& e) {
        e.restore();
        failed = true;
        return false;
      }
    });
  }
  if (failed) throw py::error_already_set();
}

bool InterpreterMatches(const char* version) {
  return std::strncmp(version, kBuiltFor, 3) == 0 &&
         !std::isdigit(static_cast<unsigned char>(version[3]));
}

// This is the module's exec slot. A C++ exception must not cross into the interpreter, so each one
// becomes a pending Python error and -1; other exceptions arrive as ImportError.
int ExecModule(PyObject* moduleObject) {
  try {
    auto m = py::reinterpret_borrow<py::module_>(moduleObject);
    m.attr("__doc__") = "Core that translates S-57 ENC cells into a SpatiaLite vector database";
    m.def("process_charts", &ProcessCharts, "Parse S-57 files and output to a SpatiaLite database",
          py::arg("db_path"), py::arg("chart_files"), py::arg("resource_folder") = "");
    m.def("convert_charts", &ConvertCharts,
          "Convert S-57 cells into a SpatiaLite database; one result dict per chart file",
          py::arg("db_path"), py::arg("chart_files"),
          py::arg("resource_folder") = "/usr/share/gdal/", py::kw_only(),
          py::arg("on_chart") = py::none(), py::arg("busy_timeout") = 300.0,
          py::arg("apply_updates") = false, py::arg("finish") = false,
          py::arg("on_finish") = py::none(), py::arg("schema") = "public",
          py::arg("workers") = 1);
    // The tuple is built in enum order from 0 to kOutcomeCount - 1, which covers every outcome
    // only while NotAttempted stays last.
    py::list outcomes;
    for (int i = 0; i < kOutcomeCount; ++i) outcomes.append(OutcomeWord(static_cast<Outcome>(i)));
    m.attr("OUTCOMES") = py::tuple(outcomes);  // the words a result's "outcome" takes
    m.def("layer_tables", &LayerTables,
          "The layer tables in creation order: one dict each with prefix, geometry_type, "
          "dimension, tiled (made only for the tiled writers), columns [(name, type)] of the "
          "whole table, second_geometry ((name, type) of a second geometry column, XY, or None) "
          "and check_columns (the duplicate check)");
    m.def("point_rules", &PointRules,
          "The text rows of the point icon rules in first-match order: (class, tests, "
          "category), tests as (attribute, op, literals); category None for a topmark row "
          "that leaves the icon to its shape table");
    m.def("point_category", &PointCategoryOf,
          "The CATEGORY a point feature of `acronym` with `attributes` (acronym -> value text) "
          "is given; `on_floating_aid` puts it at a buoy's position",
          py::arg("acronym"), py::arg("attributes"), py::arg("on_floating_aid") = false);
    // The GIL is released for the whole call. Paths here go through pybind11's std::string
    // conversion, not os.fsencode like convert_charts.
    m.def("finish_database", &db::finishDatabase,
          "Write table OBJECT_CLASS from the catalogue and run UpdateLayerStatistics(); "
          "returns the number of classes",
          py::arg("db_path"), py::arg("resource_folder"), py::arg("busy_timeout") = 300.0,
          py::call_guard<py::gil_scoped_release>());
    py::class_<tiles::TileSource>(
        m, "TileSource",
        "Vector tiles (MVT 2.1, EPSG:3857, extent 4096) of a chart database drawn by the "
        "one-chart rule: TileSource(source, schema='public'), source a SpatiaLite file or a "
        "PostgreSQL URL. One object serves several threads at once: each call takes a "
        "connection of its own from the object's pool, and tile making releases the GIL.")
        .def(py::init([](const py::object& source, const std::string& schema) {
               // The source is encoded while the GIL is held; opening the database then runs
               // without it.
               const std::string where = PathArgument(source, "source");
               py::gil_scoped_release released;
               return tiles::OpenTileSource(where, schema);
             }),
             py::arg("source"), py::arg("schema") = "public")
        .def("tile", &TileBytes, "The uncompressed MVT tile z/x/y; b'' when it has no feature",
             py::arg("z"), py::arg("x"), py::arg("y"))
        .def(
            "patch",
            [](tiles::TileSource& s, const std::vector<std::tuple<int, int, int>>& zxys,
               const std::vector<py::bytes>& olds, const std::vector<std::string>& charts) {
              std::vector<tiles::TileXYZ> list;
              // The tile list and the old tiles are converted while the GIL is held, since reading
              // py::bytes needs it. Only Patch runs without it.
              for (const auto& [z, x, y] : zxys) list.push_back({z, x, y});
              std::vector<std::string> before;
              for (const py::bytes& b : olds) before.push_back(b);
              std::vector<std::string> made;
              {
                py::gil_scoped_release released;
                made = s.Patch(list, before, charts);
              }
              py::list out;
              for (const std::string& t : made) out.append(py::bytes(t));
              return out;
            },
            "[tile(z, x, y) of each of tiles] made from olds, the uncompressed tiles as tile() "
            "made them before only the named charts changed (their rows, coverage or drawing; "
            "the set's bands and the other charts as they were): olds' features of other "
            "charts kept",
            py::arg("tiles"), py::arg("olds"), py::arg("charts"))
        .def(
            "version",
            [](tiles::TileSource& s) {
              py::gil_scoped_release released;
              return s.Version();
            },
            "A text that changes whenever the database's charts change (tiles follow it)")
        .def("metadata", &TileMetadataDict,
             "bounds, center, minzoom, maxzoom and vector_layers as in MBTiles' json")
        .def(
            "chart_cells",
            [](tiles::TileSource& s, const std::vector<std::string>& names) {
              std::map<std::string, std::vector<tiles::ChartCell>> cells;
              {
                py::gil_scoped_release released;
                cells = s.ChartCells(names);
              }
              py::dict charts;
              for (const auto& chart : cells) {
                py::list list;
                for (const tiles::ChartCell& c : chart.second)
                  list.append(py::make_tuple(c.x, c.y, c.all, c.low));
                charts[py::str(chart.first)] = list;
              }
              // The grid constants come with the digests so a caller can place each (x, y) cell
              // without knowing them beforehand.
              return py::make_tuple(tiles::kCellZoom, tiles::kLowZoomsBelow, charts);
            },
            "(cell zoom, low zooms' end, {chart: [(x, y, digest, low zooms' digest)]}): "
            "the digests of each chart's rows per cell of the grid of the cell zoom, all of "
            "them and those a zoom below the end may draw; every chart when names is empty",
            py::arg("names") = std::vector<std::string>())
        .def(
            "warm",
            [](tiles::TileSource& s, int connections) {
              py::gil_scoped_release released;
              s.Warm(connections);
            },
            "Readies connections for that many threads (statements prepared) ahead of their "
            "first tiles",
            py::arg("connections"))
        .def("walk", &WalkTiles,
             "on_tile(z, x, y, data) for every tile with features of zooms minzoom..maxzoom "
             "meeting one of bboxes ((west, south, east, north) in degrees; None: all), a parent "
             "before its children; a false return stops",
             py::arg("minzoom"), py::arg("maxzoom"), py::arg("bboxes"), py::arg("on_tile"));
    return 0;
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
  }
  return -1;
}

// Only an exec slot is given, so the module uses multi-phase initialisation; the {0, nullptr}
// entry ends the slot list.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(ExecModule)},
    {0, nullptr},
};

// m_size is 0: the module keeps no per-module state, and the name must match the PyInit_ symbol
// below.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT, "_marlune_core", nullptr, 0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace module

extern "C" PYBIND11_EXPORT PyObject* PyInit__marlune_core() {
  // The version is checked before any pybind11 setup, so a wrong interpreter gets an ImportError
  // rather than running code built for another ABI.
  const char* version = Py_GetVersion();
  if (!module::InterpreterMatches(version)) {
    PyErr_Format(PyExc_ImportError,
                 "Python version mismatch: module was compiled for Python %s, but the interpreter "
                 "version is incompatible: %s.",
                 module::kBuiltFor, version);
    return nullptr;
  }
  // Sets up pybind11's shared internals before ExecModule makes any binding.
  py::detail::get_internals();
  // Returns the definition only; the interpreter then runs ExecModule through the slot table.
  return PyModuleDef_Init(&module::kModuleDef);
}
