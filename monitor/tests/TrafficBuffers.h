#pragma once
// A traffic history's buffer as the data model hands it to the traffic view: one point per second of age,
// zero except for the ages given.

#include "FWMTrafficDiagram.h"

#include <QByteArray>
#include <initializer_list>
#include <utility>
#include <vector>

inline QByteArray trafficBuffer(std::initializer_list<std::pair<int, double>> values, size_t seconds = 3600)
{
    std::vector<double> v(seconds, 0.0);
    for (auto [age, value] : values)
        v[size_t(age)] = value;
    QByteArray data;
    for (size_t i = 0; i < v.size(); ++i) {
        FWMTrafficPoint p{double(i), v[i]};
        data.append(reinterpret_cast<const char*>(&p), sizeof p);
    }
    return data;
}
