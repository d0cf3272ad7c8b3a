#pragma once
// The manager's start-up steps, in the order the entry point calls them.
// A step that cannot go on logs at fatal level, which ends the process.

namespace bootstrap {

void InitLogger();       // the Process log on data/logs/app.log
void InitDataFolder();   // keeps data/ to its owner and removes what interrupted writes left there
void InitEmbed();        // writes data/core/core and data/tarnik/tarnik when missing
void InitConfig();       // reads or creates data/config.yaml
void InitPersistence();  // opens and migrates the entry database
void InitMemory();       // loads the cache and starts its periodic save
void InitTodo();
void InitTask();

/// All of the above, in order, after the base path has been set.
void Start();

}  // namespace bootstrap
