OziExplorer Track Point File Version 2.1
WGS 84
Altitude is in Feet
Reserved 3
0,2,255,x                  ,0,0,2,8421376
2
  45.857200,  -6.185050,1,   4050,42132.2592593, 08-may-15, 06:13:20
  45.858200,  -6.186050,0,   4060,42132.2593593, 08-may-15, 06:13:29
