// analyze.h - a stand-in for the driver header of the refused tree.
