// Copies between the program's groups and the reference model's, and a
// field-by-field comparison, for tests that run one stage in both.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "model/group.h"
#include "reference_model.h"

inline reference::Group ToReference(const CGroup& g) {
  reference::Group r;
  r.Configure(g.benefit, g.cost, g.mutationRate, g.baseline, g.deltaF, g.deltaC, g.exchangeBenefit);
  r.fA = g.fA;
  r.fP = g.fP;
  r.fPA = g.fPA;
  r.size = g.size;
  for (int i = 0; i < MaxMembers; ++i) {
    r.agents[i].traitA = g.agents[i].traitA;
    r.agents[i].traitP = g.agents[i].traitP;
    r.agents[i].payoff = g.agents[i].payoff;
    r.agents[i].killed = g.agents[i].killed;
  }
  r.paired = g.paired;
  r.engaged = g.engaged;
  r.partner = g.partner;
  return r;
}

inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every field the stages may touch, members bit for bit; an empty string
// when the two agree.
inline std::string Difference(const CGroup& g, const reference::Group& r) {
  if (g.size != r.size) return "size " + std::to_string(g.size) + " vs " + std::to_string(r.size);
  if (!SameBits(g.fA, r.fA) || !SameBits(g.fP, r.fP) || !SameBits(g.fPA, r.fPA)) return "census";
  if (g.paired != r.paired || g.engaged != r.engaged || g.partner != r.partner) return "flags or partner";
  for (int i = 0; i < g.size; ++i) {
    const CAgent& a = g.agents[i];
    const reference::Agent& b = r.agents[i];
    if (a.traitA != b.traitA || a.traitP != b.traitP || !SameBits(a.payoff, b.payoff) || a.killed != b.killed)
      return "member " + std::to_string(i);
  }
  return "";
}

#include <map>

#include "run/run_window.h"
#include "run/text_conversion.h"

// The reference model's parameters from the texts of the window's fields.
inline reference::Parameters ReferenceParameters(const std::map<Field, std::string>& f) {
  reference::Parameters p;
  p.numGroups = StrToInt(f.at(Field::NumberOfGroups));
  p.groupSize = StrToInt(f.at(Field::GroupSize));
  p.mutationRate = StrToFloat(f.at(Field::MutationRate));
  p.totalGenerations = StrToInt(f.at(Field::TotalGenerations));
  p.benefit = StrToFloat(f.at(Field::Benefit));
  p.cost = StrToFloat(f.at(Field::Cost));
  p.exchangeBenefit = StrToFloat(f.at(Field::ExchangeBenefit));
  p.migrationRate = StrToFloat(f.at(Field::MigrationRate));
  p.baseline = StrToFloat(f.at(Field::Baseline));
  p.kappa = StrToFloat(f.at(Field::Kappa));
  p.deltaF = StrToFloat(f.at(Field::DeltaF));
  p.deltaC = StrToFloat(f.at(Field::DeltaC));
  return p;
}
