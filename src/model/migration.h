// Migration: members leave their groups at random and are resettled at
// random into the free places of all groups, their own included.
#pragma once

#include "model/group.h"

void MigrationStage(CGroup* groups, int numGroups, double migrationRate, int groupSize);
