// What a run reports as it goes: its labels, its log lines and its plot
// points, and the event pump of whatever controls it. The desktop program's
// main window, the batch command, the study runner and the tests each
// observe runs in their own way.
#pragma once

// The population-wide fractions of agents that carry A, P and both.
struct Frequencies {
  double fA = 0, fP = 0, fPA = 0;
};

struct GenerationReport;  // report.h
class RunDigest;          // run_digest.h

// The labels a run writes: the generation and the three run indices.
enum class RunLabel { Generation, State1, State2, Iteration };

class RunObserver {
 public:
  virtual ~RunObserver() = default;

  // A number in one of the labels: the run indices once the population is
  // drawn, the generation at the start of every generation.
  virtual void ShowNumber(RunLabel, int) {}
  // Lets pending events (the controller's buttons) run, at the start of
  // every generation before the run looks at its flags.
  virtual void ProcessEvents() {}
  // The pause of slow mode, at the start of a generation.
  virtual void SlowModePause() {}
  // A completed generation's whole report, just before its log line: the
  // log's fractions and the counts of agents they come from, for an
  // observer that keeps the counts (a run's time series).
  virtual void RecordGeneration(const GenerationReport&) {}
  // The log: the run's header line, then one line per completed generation.
  virtual void LogHeader() = 0;
  virtual void LogGeneration(int generation, const Frequencies& frequencies, int wars) = 0;
  // The generation's point on the plots, right after its log line.
  virtual void PlotGeneration(int, const Frequencies&) {}
  // The digest that the run's generations are added to (run_digest.h), for
  // an observer that keeps one; asked once, before the first generation.
  virtual RunDigest* Digest() { return nullptr; }
};
