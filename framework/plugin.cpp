// The plug-in VelumarImage.vlx is the framework and the component libraries
// linked whole; this file only gives the module target a source of its own.
// Process attach runs the C++ runtime's own initialisation and nothing else:
// no host call happens before the host runs NINI_Proc.
