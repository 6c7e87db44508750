// The fixture of the chart tests: the tool-window database (points 1 with
// counters 8, 64, 65; 2 with 70, 71; 3 with 8 and the text counter 4096;
// AMRCNT ids 1 to 7 in that order) plus chart definitions and readouts
// written straight into the tables.
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <utility>
#include <vector>

#include "host/ui/tests/ToolsTestDb.h"

namespace charttest {

class TChartDb : public uitest::TToolsDb {
public:
    // A definition; objects only count for modes 1 to 3.
    int AddChart(const std::string& name, int kind, int mode, const std::vector<int>& objects,
                 const std::vector<int>& counters) {
        SQLite::Statement q(Db().Db(), "INSERT INTO AMRCHR (NAME, KIND, MODE) VALUES (?, ?, ?)");
        q.bind(1, name);
        q.bind(2, kind);
        q.bind(3, mode);
        q.exec();
        const int id = static_cast<int>(Db().LastInsertId());
        for (int o : objects)
            Db().Exec("INSERT INTO AMRCHROBJ VALUES (" + std::to_string(id) + ", " + std::to_string(o) + ")");
        int index = 0;
        for (int c : counters)
            Db().Exec("INSERT INTO AMRCHRCND VALUES (" + std::to_string(id) + ", " + std::to_string(c) +
                      ", " + std::to_string(index++) + ")");
        return id;
    }

    // A readout of the meter (= point id) at the UTC time with (ID_CNT, value)
    // pairs; a NaN-free value list. Returns ID_RDH.
    int AddReadout(int meter, const std::string& utc, const std::vector<std::pair<int, double>>& values) {
        Db().Exec("INSERT INTO AMRRDH (ID_MTR, RE_DT, SYSCHANGED) VALUES (" + std::to_string(meter) + ", '" +
                  utc + "', '" + utc + "')");
        const int rdh = static_cast<int>(Db().LastInsertId());
        for (const auto& [cnt, v] : values) {
            SQLite::Statement q(Db().Db(), "INSERT INTO AMRRDT VALUES (?, ?, ?, ?)");
            q.bind(1, rdh);
            q.bind(2, cnt);
            q.bind(3, v);
            q.bind(4, std::to_string(v));
            q.exec();
        }
        return rdh;
    }

    int Count(const std::string& sql) { return static_cast<int>(Real(sql)); }
};

}  // namespace charttest
