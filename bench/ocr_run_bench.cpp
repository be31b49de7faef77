// The engine's own cost per page of an OCR run, against starting the same
// do-nothing helper directly with the same 13 arguments.
//
// BM_RunOcr/N runs ocr-run in process over N pages; each run also verifies
// the model (digests of 55 MB of sparse model files) and opens the PDF, a
// fixed cost per run. The engine's cost per page is the slope between the
// two page counts, (time(101) - time(1)) / 100, and its overhead per page is
// that slope minus BM_StartHelperDirectly.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/process.h"
#include "tests/support/https_server.h"
#include "tests/support/ocr_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/ocr_run.h"

namespace {

namespace fs = std::filesystem;
using namespace vx;
using namespace vx::test;

struct Setup {
  TempDir temp;
  fs::path models = temp / "models";
  fs::path runtime = temp / "runtime";
  fs::path helper = runtime / "vorlix-ocr-helper";
  ScopedEnv models_env{"VORLIX_OCR_MODELS_DIR", models.string()};
  ScopedEnv runtime_env{"VORLIX_OCR_RUNTIME_DIR", runtime.string()};

  Setup() {
    write_complete_profile(models, "rapidocr-english");
    fs::create_directories(runtime);
    fs::copy_file(VORLIX_NOOP_HELPER, helper);
    write_numbered_pdf(temp / "one.pdf", 1);
    write_numbered_pdf(temp / "many.pdf", 101);
  }
};

Setup& setup() {
  static Setup instance;
  return instance;
}

void BM_RunOcr(benchmark::State& state) {
  Setup& s = setup();
  const fs::path input = s.temp / (state.range(0) == 1 ? "one.pdf" : "many.pdf");
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_ocr(input, s.temp / "out", "", std::nullopt));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunOcr)->Arg(1)->Arg(101)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_StartHelperDirectly(benchmark::State& state) {
  Setup& s = setup();
  const std::string dir = (s.models / "rapidocr-english").string();
  const std::vector<std::string> argv = {s.helper.string(),
                                         "ocr",
                                         (s.temp / "many.pdf").string(),
                                         "--page",
                                         "1",
                                         "--det-model",
                                         dir + "/detection/v5/det.onnx",
                                         "--rec-model",
                                         dir + "/languages/english/rec.onnx",
                                         "--dict-path",
                                         dir + "/languages/english/dict.txt",
                                         "--output",
                                         (s.temp / "out" / "many-page-1-ocr.txt").string()};
  for (auto _ : state) benchmark::DoNotOptimize(run_process(argv));
}
BENCHMARK(BM_StartHelperDirectly)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
