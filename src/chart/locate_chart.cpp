// locate_chart.cpp - (being written)
